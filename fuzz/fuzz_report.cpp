/*
 * Loads input as a report file, saves the result and loads that back, so the writer's output goes
 * through the reader too.
 */
#include "FuzzDriver.h"
#include "ReportDocument.h"

namespace {
void run(const QByteArray &input) {
    const ReportDocument doc = ReportDocument::LoadFromBytes(input, QStringLiteral("fuzz.frf"));
    ReportDocument::LoadFromBytes(doc.SaveToBytes(true), QStringLiteral("fuzz.frf"));
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"report", run, {"<band>", "</band>", "<view>", "</view>", "<memo>", "<type>", "master", "summary", "<height>", "<left>", "<width>", "-1", "1e308", "<query>", "<param>"}};
    return t;
}
