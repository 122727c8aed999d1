// misc.h - the floor of the tamrin library.
//
// Class records (ClassDoc), the five report operations and the message
// channel they feed, the verbosity level, the table of standard error texts
// and String, an owned, always-terminated text.
//
// Every failure and notice of the library is a report.  A report is composed
// in a 4096-byte buffer of the calling thread's own (so that threads report
// at once without mixing their texts) and handed to the message sink.  The
// core installs no sink of its own: without one, the text goes to standard
// error.  The Tcl binding installs TkMessage as the sink, so that reports
// reach the application's report procedures.  Fatal reports end the process
// with exit status 1 after delivery; the others return to the caller.

#ifndef TAMRIN_MISC_H
#define TAMRIN_MISC_H

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tamrin {

// The record every class of the library carries.  It keeps the four texts
// by reference (they are string literals) and never changes.  The
// constructor is constexpr so that the static records are constant
// initialised: a report made while other static objects are being built
// never finds a record of another module still empty.
struct ClassDoc {
    constexpr ClassDoc(const char *name, const char *maint, const char *rev, const char *date)
        : classname(name), maintainer(maint), revision(rev), revdate(date) {}
    const char *const classname;
    const char *const maintainer;
    const char *const revision;
    const char *const revdate;
};

// The maintainer text shared by every class record.
inline constexpr const char *TAMRIN_MAINTAINER = "tamrin maintainers";

// Message types given to the message sink.
enum MessageType : int { MSG_INFO = 0, MSG_WARNING = 1, MSG_ERROR = 2 };

// A message sink receives every composed report.  Its result is the
// application's answer (an integer no caller in the library uses).
using MessageSink = int (*)(MessageType type, const char *message, int code);

// Installs the sink that receives reports (nullptr: standard error).
void SetMessageSink(MessageSink sink);

// Hands one message to the installed sink, or writes it to standard error
// (WriteMessageToStderr) when no sink is installed.
int DeliverMessage(MessageType type, const char *message, int code);

// Writes a message to standard error, with a line end added when the text
// has none, and flushes it.
void WriteMessageToStderr(const char *message);

// The decimal integer at the start of text as the C library reads it
// (white space skipped, an optional sign, digits up to the first other
// character; 0 without digits), clamped to the range of int.
int ReadLeadingInt(const char *text);

// True for the six white-space characters of the C locale (blank, tab, line
// feed, vertical tab, form feed, carriage return).
inline bool IsWhiteSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Size of the shared report buffer; a report's text has at most
// REPORT_BUFFER_SIZE - 1 characters.
constexpr int REPORT_BUFFER_SIZE = 4096;

// The five reports.  The format and its arguments come last, printf style.
[[noreturn]] void FatalError(int code, const char *membername, const ClassDoc &classdoc,
                             const char *filename, int lineno, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
[[noreturn]] void PlainFatalError(int code, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void NonFatalError(const char *membername, const ClassDoc &classdoc, const char *filename,
                   int lineno, const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void PlainNonFatalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void InfoMessage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Read scopes.
//
// While a ReadScope is open on a thread, a fatal report made on that thread
// about the data being read (every fatal report except a programming error)
// does not end the process: its text is composed as usual, not delivered,
// and thrown as ReadFailure, which unwinds the read back to the scope's
// owner; the readers release what they took on the way out.  A programming
// error still ends the process.  A scope made with Collect also keeps the
// nonfatal reports and notices of its thread instead of delivering them, so
// a caller (the batch converter, the Python module) decides where they go.
// Scopes nest; the innermost collecting one collects, also the reports
// made inside a delivering scope opened within it.

// The failure of a read inside a ReadScope: the fatal report's code and its
// whole text (the four-line form of FatalError, or the plain text).
class ReadFailure : public std::exception {
  public:
    ReadFailure(int code, std::string text) : code_(code), text_(std::move(text)) {}
    const char *what() const noexcept override { return text_.c_str(); }
    int Code() const { return code_; }
    const std::string &Text() const { return text_; }

  private:
    int code_;
    std::string text_;
};

// One report kept by a collecting scope.
struct CollectedReport {
    MessageType type;
    std::string text;
};

class ReadScope {
  public:
    enum Mode { Deliver, Collect };
    explicit ReadScope(Mode mode = Deliver);
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

    // The nonfatal reports and notices kept so far (Collect only), in order.
    const std::vector<CollectedReport> &Reports() const { return reports_; }
    // The text of the last nonfatal report or notice made inside the scope
    // (in either mode; empty when there was none).
    const std::string &LastReport() const { return last_; }

    // True when a scope is open on the calling thread.
    static bool Active();

    // Closes every scope of the calling thread for its own lifetime: code
    // that a report hands control to (a report procedure of the
    // application, which may run any command) must not have its fatal
    // reports thrown back through the report's caller.
    class Pause {
      public:
        Pause();
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

      private:
        ReadScope *saved_;
    };

  private:
    friend void KeepReport(MessageType type, const char *text);
    Mode mode_;
    ReadScope *outer_;
    std::vector<CollectedReport> reports_;
    std::string last_;
};

// The last line of a report's text (the caller's message without the
// four-line prefix), without its line end.
std::string ReportLastLine(const std::string &text);

// A text from outside (a file name, a word of a file) as a message shows
// it: every control character as a visible C-style escape, "\n", "\r" and
// "\t" for line feed, carriage return and tab and "\xHH" (two upper-case
// hexadecimal digits) for the others and DEL; backslashes and all other
// bytes as they are.  A name holding a line end cannot start a line of its
// own (forge a summary line), nor can an escape sequence reach a terminal.
std::string EscapedText(std::string_view text);

// Runs work() and gives back its result.  A std::bad_alloc thrown inside it
// (the standard containers' way of saying that memory ran out) becomes,
// once the work's own storage has been given back on the way out, the
// fatal report "Insufficent working memory" of method in the class of doc
// (module module, line line): inside a read scope the failure of the read,
// otherwise the end of the process.  Library entry points whose work uses
// standard containers run it through this, so running out of memory is
// never an abort.
template <class Work>
decltype(auto) ReportingNoMemory(const char *method, const ClassDoc &doc, const char *module,
                                 int line, Work &&work);

// Optional notices are issued only when this is 100 or more.  It starts at
// 10 and nothing in the library changes it.
extern int VerbosityLevel;

// Indices into the table of standard error texts.
enum ErrorTextIndex : int {
    ERR_ARRAY_BOUNDS = 0,
    ERR_FILE = 1,
    ERR_BAD_FILE_HEADER = 2,
    ERR_OPEN_FILE = 3,
    ERR_EOF_INPUT = 4,
    ERR_EOF_OUTPUT = 5,
    ERR_BAD_PARAMETER = 6,
    ERR_INIT_DISPLAY = 7,
    ERR_MISCELLANEOUS = 8,
    ERR_NO_MEMORY = 9,
    ERR_OVERFLOW = 10,
    ERR_PROGRAMMING = 11,
    ERR_TEXT_COUNT = 12
};

// The twelve standard error texts, indexed by ErrorTextIndex.
extern const char *const ErrMessage[ERR_TEXT_COUNT];

// An owned text that always exists and is always terminated.
class String {
  public:
    String();
    String(const char *cptr);  // a null pointer gives the empty text
    String(const String &other);
    ~String();

    String &operator=(const String &other);
    String &operator=(const char *cptr);  // a null pointer is a fatal report

    // Appends the other text; an empty text changes nothing.
    String &Append(const String &other);
    // Appends at most n leading characters of cptr (n <= 0: nothing).
    String &Append(const char *cptr, int n);
    // Removes white space at both ends, reusing the array.
    String &Trim();

    int Length() const;
    const char *GetStr() const { return str; }

  private:
    // Replaces the text by the concatenation of the own text and the first
    // n characters of add (n > 0).
    void AppendChars(const char *add, std::size_t n);

    char *str;
    static const ClassDoc class_doc;
};

// -1, 0 or 1 as a's text sorts before, equal to or after b's (unsigned bytes).
int Compare(const String &a, const String &b);

template <class Work>
decltype(auto) ReportingNoMemory(const char *method, const ClassDoc &doc, const char *module,
                                 int line, Work &&work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        // Reported below, after the handler has given the exception back.
    }
    FatalError(-1, method, doc, module, line, "%s", ErrMessage[ERR_NO_MEMORY]);
}

}  // namespace tamrin

#endif  // TAMRIN_MISC_H
