// printf-style format checking for the library's own formatting functions. mingw's GCC reads
// "printf" as the Microsoft runtime's format rules; the library formats with the C99 rules on
// every platform.
#pragma once

#if defined(_WIN32)
#define ULVANE_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define ULVANE_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#endif
