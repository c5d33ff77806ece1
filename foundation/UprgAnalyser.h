#pragma once
#include <QByteArray>
#include <QString>

// The word analyser of the full-text search: splits texts into upper-cased
// words of 3 to 29 characters (Latin, Cyrillic or digits), each with its end
// mark ("." a whole word, "*" a word start), kept sorted without duplicates.
// Reached through handles over one pool of at most 100 analysers per process;
// every call holds the pool's lock, so any thread may call. The calls report
// failures by their results and never raise.

inline constexpr int AnalyserNoPool = -1;
inline constexpr int AnalyserFailed = -2;
inline constexpr int AnalyserUnknown = -4;
inline constexpr int AnalyserPoolSize = 100;

// A handle >= 0; -1 without a pool, -2 on failure.
int NewAnalyser();
// 0; -4 for an unknown handle; -2 on failure; -1 without a pool.
int FreeAnalyser(int handle);
// The number of words the analyser holds after taking the text (Windows-1251
// bytes); -4, -2, -1 as above.
int Analyse(int handle, const QByteArray &text1251);
int Analyse(int handle, const QString &text);
// The index-th word in sorted order with its end mark, as Windows-1251 bytes;
// empty for an unknown handle or an index past the end.
QByteArray GetWord(int handle, int index);
QString GetWordText(int handle, int index);

// The pool is made at the first NewAnalyser; the program frees it at its end
// (and tests start afresh with it): later calls answer -1 until a new one.
void FreeAnalyserPool();
