// vecfile_registry.cpp - the reader registry and type detection.
//
// Each reader type registers one VectorFieldFileInputID: a description, a
// type test on an open stream and a creator.  NewReader opens a file and
// hands it to the creator of the first type, in registration order, whose
// test accepts it.
//
// The registry is made on first use, so it exists before the first entry
// registers whatever order the modules' static objects start in.  The two
// standard entries are defined here, KVX text first and VIO second: static
// objects of one module start in the order of their definitions, which
// fixes the order in which NewReader tries the types.

#include <cstdio>

#include <tamrin/vecfile.h>

const ClassDoc VectorFieldFileInputID::class_doc("VectorFieldFileInputID", TAMRIN_MAINTAINER,
                                                 "1.0.0", "18-Mar-1997");

VectorFieldFileInputID::VectorFieldFileInputID(const char *desc, VectorFieldTypeTest test,
                                               VectorFieldCreator make, RegisterProc reg)
    : description(desc), type_test(test), creator(make) {
    if (reg != nullptr) reg(*this);
}

List<VectorFieldFileInputID> &VectorFieldFileInput::child_list() {
    // Destroyed at exit after the entries below, which finish starting
    // only after it has been made.
    static List<VectorFieldFileInputID> registry;
    return registry;
}

int VectorFieldFileInput::RegisterChild(const VectorFieldFileInputID &entry) {
    List<VectorFieldFileInputID> &registry = child_list();
    for (VectorFieldFileInputID *known = registry.GetFirst(); known != nullptr;
         known = registry.GetNext()) {
        if (Compare(known->description, entry.description) == 0)
            FatalError(-1, "RegisterChild", class_doc, "vecfile", 108, "Type %s already registered",
                       known->description.GetStr());
    }
    registry.Append(entry);
    return 0;
}

VectorFieldFileInput *VectorFieldFileInput::NewReader(const char *path) {
    FILE *stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        NonFatalError("NewReader", class_doc, "vecfile", 125, "Unable to open file %s for reading",
                      path);
        return nullptr;
    }
    // The walk reads the entries by index, not through the list's cursor:
    // readers on several threads open files at once, and a shared cursor
    // would let one thread's walk skip entries of another's.
    const List<VectorFieldFileInputID> &registry = child_list();
    for (int n = 0; n < registry.GetSize(); ++n) {
        const VectorFieldFileInputID *entry = &registry[n];
        std::rewind(stream);
        if (entry->type_test(stream) == 0) continue;
        std::rewind(stream);
        VectorFieldFileInput *reader = entry->creator(path, stream);
        // Without a reader nobody would ever close the stream.
        if (reader == nullptr) std::fclose(stream);
        return reader;
    }
    InfoMessage("File %s is of unknown type", path);
    std::fclose(stream);
    return nullptr;
}

namespace {

// The standard reader types, in the order NewReader tries them.
const VectorFieldFileInputID kvx_entry(KvxFileInput::description, KvxFileInput::IsKvxFile,
                                       KvxFileInput::MakeKvxFileInput,
                                       VectorFieldFileInput::RegisterChild);
const VectorFieldFileInputID vio_entry(VioFileInput::description, VioFileInput::IsVioFile,
                                       VioFileInput::MakeVioFileInput,
                                       VectorFieldFileInput::RegisterChild);

}  // namespace
