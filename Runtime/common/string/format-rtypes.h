// The handlers of the %R families beyond the sized integers and the status codes.
#pragma once

#include "format-internal.h"

// "XXXXXXXX" in place of a masked value ("0x" first with FMT_SPECIAL).
size_t rtFmtMasked(FormatOutputFn output, void *outputArg, unsigned flags);

// Rows of the kinds past FMT_KIND_BOOL: takes the argument itself.
size_t rtFmtRTypeExt(FormatOutputFn output, void *outputArg, const FormatTypeEntry &row,
                     va_list *args, int width, int precision, unsigned flags);

// The other families, by the letter after "R".
size_t rtFmtRHex(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                 int width, int precision, unsigned flags, char size);
size_t rtFmtRBaseName(FormatOutputFn output, void *outputArg, const char **format,
                      va_list *args, int width, int precision, unsigned flags, char size);
size_t rtFmtRFuncName(FormatOutputFn output, void *outputArg, const char **format,
                      va_list *args, int width, int precision, unsigned flags, char size);
size_t rtFmtREscape(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                    int width, int precision, unsigned flags, char size);
size_t rtFmtRTime(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                  int width, int precision, unsigned flags, char size);
size_t rtFmtRArch(FormatOutputFn output, void *outputArg, const char **format, va_list *args,
                  int width, int precision, unsigned flags, char size);
size_t rtFmtRCustom(FormatOutputFn output, void *outputArg, const char **format,
                    va_list *args, int width, int precision, unsigned flags, char size);
