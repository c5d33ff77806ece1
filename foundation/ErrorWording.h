#pragma once
#include <QString>
#include <exception>
#include <functional>

// How a failure is worded for the user in an error box. By default the
// message of our exceptions (what() of others); a layer that knows a kind of
// failure better (the database layer's engine errors) sets the wording once.
QString ErrorWordingOf(const std::exception &e);
void SetErrorWording(std::function<QString(const std::exception &)> wording);
