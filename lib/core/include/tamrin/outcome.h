// outcome.h - how the library's own interfaces say that they failed.
//
// An operation with nothing else to return gives an Outcome: true after a
// success, and after a failure false with its report, one line that names
// the file and the cause ("Unable to write b.kvx: No space left on
// device").  An operation that yields a value gives a result of its own
// built the same way (a value, a report, explicit operator bool), as
// VectorFieldRead and ConvertResult do.  No exception crosses these
// interfaces (docs/design.md, "One way to fail").

#ifndef TAMRIN_OUTCOME_H
#define TAMRIN_OUTCOME_H

#include <string>
#include <utility>

namespace tamrin {

struct [[nodiscard]] Outcome {
    bool ok = true;
    std::string report;  // empty after a success

    explicit operator bool() const { return ok; }

    // A failure with its report.
    static Outcome Failure(std::string report) { return Outcome{false, std::move(report)}; }
};

}  // namespace tamrin

#endif  // TAMRIN_OUTCOME_H
