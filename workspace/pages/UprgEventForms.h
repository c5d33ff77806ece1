#pragma once

// The event list's questionnaire commands of the contacts page.

// "Добавить отчет": a new event of the current contact, today, with a
// filled questionnaire of a chosen definition.
void AddEventForm();
// "Изменить отчет": the questionnaire of the current event, made first when
// the event has none.
void EditEventForm();
