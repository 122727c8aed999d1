// vecfile_kvx.cpp - the KVX text reader.
