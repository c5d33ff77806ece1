#pragma once
// A seeded mutation driver of our own: each target gives one function that
// reads an input the way the program reads a file from outside, and a few
// tokens its format is made of. Failures the reader reports (exceptions) are
// expected; a crash, a sanitizer report or a hang is a finding.
#include <QByteArray>
#include <vector>

struct FuzzTarget {
    const char *name;
    void (*run)(const QByteArray &input);
    std::vector<QByteArray> tokens;
};

// Defined by each target's file.
const FuzzTarget &Target();
