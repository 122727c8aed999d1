// series.cpp - reading the time series files (.pvd, .series) and the text
// of a VTK collection.

#include <tamrin/series.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string_view>

#include <tamrin/fieldwrite.h>
#include <tamrin/vtiwrite.h>

#include "read/arrayread.h"
#include "read/vtkxmlparse.h"
#include "support/jsonvalue.h"

namespace tamrin {

namespace {

// The text of the file at path, at most MAX_SERIES_FILE bytes.
bool SeriesText(const std::string &path, std::string &text, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Checked before the file is opened, because opening a named pipe for reading can block until
    // a writer appears.
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // A file of exactly MAX_SERIES_FILE bytes still passes; a larger one is refused before any of
    // it is loaded.
    if (st.st_size > MAX_SERIES_FILE) {
        error = "larger than a series file can be (64 MiB)";
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    FileBytes bytes;
    const bool loaded = bytes.Load(f, error);
    std::fclose(f);
    // The text is copied out because bytes ends with this call.
    if (loaded) text.assign(bytes.text());
    return loaded;
}

// The folder part of path, with its slash ("" for a bare name).
std::string FolderOf(const std::string &path) {
    // The slash is kept so that a name can be appended directly: "runs/a.pvd" gives "runs/" and
    // "/a.pvd" gives "/".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Index of the first character that is neither part of a leading byte order mark nor white space.
// It equals t.size() when there is none, so callers compare it with the size before indexing.
std::size_t FirstNonBlank(std::string_view t) {
    std::size_t i = 0;
    // A UTF-8 byte order mark, then blanks.
    if (t.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < t.size() && IsWhiteSpace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

}  // namespace

// Judges by the first 2048 bytes alone, without parsing, so a marker further on is not seen. A
// file that cannot be opened counts as no series.
bool IsSeriesFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[2048];
    const std::size_t got = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    const std::string_view t(buf, got);
    const std::size_t i = FirstNonBlank(t);
    if (i >= t.size()) return false;
    if (t[i] == '{') return t.find("\"files\"") != std::string_view::npos;
    const std::size_t root = t.find("<VTKFile");
    if (t[i] != '<' || root == std::string_view::npos) return false;
    // When the tag's end lies beyond the bytes read, the tag is taken to run to their end.
    // Searching the tag alone, with the quotes included, keeps a Collection element or later text
    // from matching.
    const std::size_t close = t.find('>', root);
    const std::string_view tag =
        t.substr(root, close == std::string_view::npos ? t.npos : close - root);
    return tag.find("\"Collection\"") != std::string_view::npos ||
           tag.find("'Collection'") != std::string_view::npos;
}

namespace {

// ReadSeriesFile, with the cause of a failure in error.
bool ReadSeries(const std::string &path, std::vector<SeriesEntry> &entries, std::string &error) {
    entries.clear();
    std::string text;
    if (!SeriesText(path, text, error)) return false;
    const std::size_t i = FirstNonBlank(text);
    const std::string folder = FolderOf(path);
    // Relative names are resolved against the series file's folder, not the working directory: for
    // "runs/s.pvd", "a.vti" becomes "runs/a.vti", while "/data/a.vti" stays as it is.
    const auto place = [&](const std::string &name) {
        return !name.empty() && name[0] == '/' ? name : folder + name;
    };
    if (i < text.size() && text[i] == '<') {
        std::vector<VtkCollectionEntry> sets;
        error = ParseVtkCollection(text, sets);
        if (!error.empty()) return false;
        for (const VtkCollectionEntry &s : sets)
            entries.push_back({place(s.file), s.time, s.has_time});
        return true;
    }
    JsonValue json;
    // Starting at i drops the byte order mark. For a blank file i equals the size, which substr
    // accepts, giving the parser an empty text.
    error = ParseJson(std::string_view(text).substr(i), json);
    if (!error.empty()) return false;
    const JsonValue *files = json.type == JsonValue::OBJECT ? json.Find("files") : nullptr;
    if (files == nullptr || files->type != JsonValue::ARRAY) {
        error = "neither a VTK collection nor a JSON object with \"files\"";
        return false;
    }
    for (const JsonValue &f : files->items) {
        const JsonValue *name = f.type == JsonValue::OBJECT ? f.Find("name") : nullptr;
        // A JSON string can hold a NUL through an escape, and a C path would end there and name a
        // different file.
        if (name == nullptr || name->type != JsonValue::STRING || name->text.empty() ||
            name->text.find('\0') != std::string::npos) {
            error = "an entry of \"files\" has no \"name\"";
            return false;
        }
        // has_time stays false without a "time" member, which tells a missing time from a time of
        // 0.
        SeriesEntry e{place(name->text), 0, false};
        if (const JsonValue *t = f.Find("time")) {
            if (t->type != JsonValue::NUMBER) {
                error = "the \"time\" of " + name->text.substr(0, 80) + " is not a number";
                return false;
            }
            e.time = t->number;
            e.has_time = true;
        }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) {
        error = "the series names no file";
        return false;
    }
    return true;
}

}  // namespace

Outcome ReadSeriesFile(const std::string &path, std::vector<SeriesEntry> &entries) {
    std::string error;
    if (ReadSeries(path, entries, error)) return {};
    return Outcome::Failure(std::move(error));
}

// times must hold at least as many values as files, since both are indexed together unchecked.
// Names are written as given, apart from the escaping that keeps quotes and ampersands from
// breaking the attribute, so a relative one is later resolved against the collection's own folder.
std::string VtkCollectionText(const std::vector<std::string> &files,
                              const std::vector<double> &times) {
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
        "  <Collection>\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        text += "    <DataSet timestep=\"" + ShortestNumber(times[i]) +
                "\" group=\"\" part=\"0\" file=\"" + XmlAttributeText(files[i]) + "\"/>\n";
    return text + "  </Collection>\n</VTKFile>\n";
}

}  // namespace tamrin
