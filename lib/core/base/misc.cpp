// misc.cpp - class records, reports, error texts and String.

#include <tamrin/misc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace tamrin {

int VerbosityLevel = 10;

const char *const ErrMessage[ERR_TEXT_COUNT] = {
    "Array index out of bounds",
    "File error",
    "Bad file header",
    "Unable to open file",
    "Premature End-Of-File on input",
    "Premature End-Of-File on output",
    "Bad parameter",
    "Unable to initialize display",
    "Miscellaneous error",
    "Insufficent working memory",
    "Arithmetic overflow",
    "Programming error",
};

namespace {

// Report state.  The buffer is written by the five report operations only,
// one per thread so that reads on several threads compose their reports
// apart; the sink is set by the Tcl binding at start-up.  The innermost read
// scope of each thread is kept by ReadScope.
thread_local char report_buffer[REPORT_BUFFER_SIZE];
MessageSink message_sink = nullptr;
thread_local ReadScope *current_scope = nullptr;

// Formats the report prefix (when given) and the caller's message into the
// report buffer, always terminated.
void ComposeReport(const char *kind, const char *membername, const ClassDoc *classdoc,
                   const char *filename, int lineno, const char *fmt, va_list args) {
    int used = 0;
    if (classdoc != nullptr) {
        used = std::snprintf(report_buffer, sizeof report_buffer,
                             "%s error occurred in %s::%s (File %s, line %d)\n"
                             "Class revision/date: %s/%s\n"
                             "Class maintainer: %s\n"
                             "%s: ",
                             kind, classdoc->classname, membername, filename, lineno,
                             classdoc->revision, classdoc->revdate, classdoc->maintainer,
                             kind[0] == 'F' ? "ERROR" : "WARNING");
        if (used < 0) used = 0;
    }
    if (used < REPORT_BUFFER_SIZE - 1) {
        std::vsnprintf(report_buffer + used, sizeof report_buffer - used, fmt, args);
    }
    report_buffer[REPORT_BUFFER_SIZE - 1] = '\0';
}

}  // namespace

void SetMessageSink(MessageSink sink) {
    message_sink = sink;
}

int ReadLeadingInt(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

void WriteMessageToStderr(const char *message) {
    const std::size_t len = std::strlen(message);
    std::fputs(message, stderr);
    if (len == 0 || message[len - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

int DeliverMessage(MessageType type, const char *message, int code) {
    if (message_sink != nullptr) return message_sink(type, message, code);
    WriteMessageToStderr(message);
    return 0;
}

// ---------------------------------------------------------------------------
// Read scopes

ReadScope::ReadScope(Mode mode) : mode_(mode), outer_(current_scope) {
    current_scope = this;
}

ReadScope::~ReadScope() {
    current_scope = outer_;
}

bool ReadScope::Active() {
    return current_scope != nullptr;
}

ReadScope::Pause::Pause() : saved_(current_scope) {
    current_scope = nullptr;
}

ReadScope::Pause::~Pause() {
    current_scope = saved_;
}

// Keeps a nonfatal report or notice in the innermost collecting scope, or
// delivers it.
void KeepReport(MessageType type, const char *text) {
    if (current_scope != nullptr) {
        try {
            current_scope->last_ = text;
        } catch (const std::bad_alloc &) {
            current_scope->last_.clear();
        }
    }
    // The innermost collecting scope keeps it, also through a delivering
    // scope opened inside it (a read helper's own scope).
    ReadScope *collector = current_scope;
    while (collector != nullptr && collector->mode_ != ReadScope::Collect)
        collector = collector->outer_;
    if (collector != nullptr) {
        try {
            collector->reports_.push_back({type, text});
            return;
        } catch (const std::bad_alloc &) {
            // No memory to keep it: deliver it instead of losing it.
        }
    }
    DeliverMessage(type, text, 0);
}

std::string EscapedText(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        out += '\\';
        switch (c) {
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += 'x';
                out += HEX[c >> 4];
                out += HEX[c & 15];
                break;
        }
    }
    return out;
}

std::string ReportLastLine(const std::string &text) {
    std::string_view v(text);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    const std::size_t nl = v.rfind('\n');
    if (nl != std::string_view::npos) v.remove_prefix(nl + 1);
    return std::string(v);
}

namespace {

// True when the message part of a composed report (after the four-line
// prefix, when there is one) is a programming error.
bool IsProgrammingError(const char *text) {
    const char *body = std::strstr(text, "\nERROR: ");
    body = body != nullptr ? body + 8 : text;
    return std::strncmp(body, ErrMessage[ERR_PROGRAMMING],
                        std::strlen(ErrMessage[ERR_PROGRAMMING])) == 0;
}

// Ends a fatal report whose text is in the report buffer: inside a read
// scope (and not a programming error) by throwing ReadFailure, otherwise by
// delivering it and ending the process.
[[noreturn]] void EndFatal(int code) {
    if (current_scope != nullptr && !IsProgrammingError(report_buffer)) {
        throw ReadFailure(code, report_buffer);
    }
    DeliverMessage(MSG_ERROR, report_buffer, code);
    std::exit(1);
}

// Composes a plain report (the caller's message alone) and delivers it.
void DeliverPlain(MessageType type, const char *fmt, va_list args) {
    ComposeReport(nullptr, nullptr, nullptr, nullptr, 0, fmt, args);
    KeepReport(type, report_buffer);
}

}  // namespace

void FatalError(int code, const char *membername, const ClassDoc &classdoc, const char *filename,
                int lineno, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ComposeReport("Fatal", membername, &classdoc, filename, lineno, fmt, args);
    va_end(args);
    EndFatal(code);
}

void NonFatalError(const char *membername, const ClassDoc &classdoc, const char *filename,
                   int lineno, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ComposeReport("Nonfatal", membername, &classdoc, filename, lineno, fmt, args);
    va_end(args);
    KeepReport(MSG_WARNING, report_buffer);
}

void PlainFatalError(int code, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ComposeReport(nullptr, nullptr, nullptr, nullptr, 0, fmt, args);
    va_end(args);
    EndFatal(code);
}

void PlainNonFatalError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    DeliverPlain(MSG_WARNING, fmt, args);
    va_end(args);
}

void InfoMessage(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    DeliverPlain(MSG_INFO, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// String

const ClassDoc String::class_doc("String", TAMRIN_MAINTAINER, "1.0.0", "18-Mar-1997");

namespace {

// A new array holding a copy of the n characters at src and a terminator,
// or nullptr when no memory can be had.
char *CopyChars(const char *src, std::size_t n) {
    char *p = new (std::nothrow) char[n + 1];
    if (p == nullptr) return nullptr;
    std::memcpy(p, src, n);
    p[n] = '\0';
    return p;
}

}  // namespace

String::String() : str(CopyChars("", 0)) {
    if (str == nullptr) FatalError(-1, "String", class_doc, "misc", 179, "No memory");
}

String::String(const char *cptr)
    : str(cptr == nullptr ? CopyChars("", 0) : CopyChars(cptr, std::strlen(cptr))) {
    if (str == nullptr)
        FatalError(-1, "String(const char *cptr)", class_doc, "misc", 189, "No memory");
}

String::String(const String &other) : str(CopyChars(other.str, std::strlen(other.str))) {
    if (str == nullptr)
        FatalError(-1, "String(const String &)", class_doc, "misc", 199, "No memory");
}

String::~String() {
    delete[] str;
}

String &String::operator=(const String &other) {
    if (this == &other) return *this;
    char *copy = CopyChars(other.str, std::strlen(other.str));
    if (copy == nullptr)
        FatalError(-1, "operator=(const String &)", class_doc, "misc", 217, "No memory");
    delete[] str;
    str = copy;
    return *this;
}

String &String::operator=(const char *cptr) {
    if (cptr == nullptr)
        FatalError(-1, "operator=(const char *)", class_doc, "misc", 226,
                   "Null pointer passed (cptr)");
    if (cptr == str) return *this;
    // Copy first: cptr may point into our own characters.
    char *copy = CopyChars(cptr, std::strlen(cptr));
    if (copy == nullptr)
        FatalError(-1, "operator=(const char *)", class_doc, "misc", 230, "No memory");
    delete[] str;
    str = copy;
    return *this;
}

void String::AppendChars(const char *add, std::size_t n) {
    std::size_t own = std::strlen(str);
    char *joined = new (std::nothrow) char[own + n + 1];
    if (joined == nullptr)
        FatalError(-1, "Append", class_doc, "misc", 240, "%s", ErrMessage[ERR_NO_MEMORY]);
    std::memcpy(joined, str, own);
    std::memcpy(joined + own, add, n);
    joined[own + n] = '\0';
    delete[] str;
    str = joined;
}

String &String::Append(const String &other) {
    std::size_t n = std::strlen(other.str);
    if (n > 0) AppendChars(other.str, n);
    return *this;
}

String &String::Append(const char *cptr, int n) {
    if (cptr == nullptr || n <= 0) return *this;
    std::size_t count = 0;
    while (count < static_cast<std::size_t>(n) && cptr[count] != '\0') ++count;
    if (count > 0) AppendChars(cptr, count);
    return *this;
}

String &String::Trim() {
    std::size_t start = 0;
    while (str[start] != '\0' && IsWhiteSpace(str[start])) ++start;
    if (str[start] == '\0') {
        str[0] = '\0';
        return *this;
    }
    std::size_t end = start + std::strlen(str + start);
    while (IsWhiteSpace(str[end - 1])) --end;
    if (start > 0) std::memmove(str, str + start, end - start);
    str[end - start] = '\0';
    return *this;
}

int String::Length() const {
    return static_cast<int>(std::strlen(str));
}

int Compare(const String &a, const String &b) {
    int c = std::strcmp(a.GetStr(), b.GetStr());  // strcmp compares as unsigned char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace tamrin
