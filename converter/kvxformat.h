// kvxformat.h - fast, exact formatting of KVX data lines.
#ifndef TAMRIN_KVXFORMAT_H
#define TAMRIN_KVXFORMAT_H
#endif
