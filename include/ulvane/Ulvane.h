/*
 * Ulvane: enhancement of 16-bit dental X-ray images (panoramic and cephalometric) for display.
 *
 * The library takes one raw 16-bit grey-scale image at a time and returns a new 16-bit image
 * in which fine detail (teeth, bone structure, edges) is amplified and the large-scale
 * brightness is compressed into about 0..4095. It also proposes a display window.
 *
 * Every tuning value comes from settings files in a configuration folder:
 *   "Ulvane.ini"          main settings of the panoramic mode (mode 0)
 *   "Dovrik.ini"          main settings of the cephalometric mode (any other mode)
 *   "SelectImageType.ini" image-type selector and per-type parameters
 * Every value has a built-in default, so the library also runs without any file.
 *
 * Calling order:
 *   SetIniNLogPath(configFolder, logFolder);   once, first
 *   SetImageSavePath(dumpFolder);              optional: where diagnostic dumps go
 *   for each image:
 *     SetRawImageFilePath(name);               the name written into the log
 *     out = ImageEnhancement(pixels, w, h, 0, mode);
 *     ... use out ...
 *     free(out);                               Linux
 *     HeapFree(GetProcessHeap(), 0, out);      Windows
 *   AutoWindowing(...) on any image, at any time.
 *
 * Threads: the library runs one image at a time. The functions may be called from several
 * threads, but the calls are then served one after another: ImageEnhancement waits for a run in
 * progress, and so do SetIniNLogPath, SetImageSavePath and SetRawImageFilePath, so a run keeps
 * the set-up it started with. AutoWindowing and GetLogFileName wait only for a set-up call in
 * progress, ShowLogFile for nothing. Each call's result is the one it gets when made alone.
 * The library runs its own log-writer thread and, when settings ask for it, worker threads
 * inside a call.
 *
 * Texts are zero-terminated narrow strings: UTF-8 on Linux, the process's ANSI code page on
 * Windows. Folders may be given with or without a trailing separator ('/' on Linux, '\' on
 * Windows); the folder names below are written with '/'.
 *
 * Windows (Ulvane.dll): the seven functions are exported under these plain names with the
 * __stdcall convention (ULVANE_CALL), so a host may also find them with GetProcAddress. The DLL
 * carries its own statically linked C runtime, whose heap a host built with another compiler
 * cannot free into: the image that ImageEnhancement returns therefore comes from the process
 * heap, and the host releases it with HeapFree(GetProcessHeap(), 0, image), whatever its own
 * runtime. Before the first SetIniNLogPath the log folder is "C:\Windows\Temp\".
 */
#ifndef ULVANE_ULVANE_H
#define ULVANE_ULVANE_H

#include <stdint.h>

#if defined(_WIN32)
/* Exported by the module-definition file, so no import or export attribute is needed. */
#define ULVANE_API
#define ULVANE_CALL __stdcall
#elif defined(__GNUC__)
#define ULVANE_API __attribute__((visibility("default")))
#define ULVANE_CALL
#else
#define ULVANE_API
#define ULVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets the configuration folder (where the settings files are read) and the log folder
 * (where the log file "Ulvane_<YYYYmmdd_HHMMSS>.log" and the "Txt_" tables are written).
 * A configuration folder that does not exist is replaced by the "Config/" folder beside the
 * library; a log folder that does not exist is replaced by the library's own folder. The dump
 * folder is reset to "Tmp/" under the log folder and created if missing. Reads the log level
 * mask ("ULVANE_LEVEL" in [LOG_OPTIONS] of "Ulvane.ini") and opens the log file; the first
 * call's log file stays in use until the library is unloaded. Null arguments count as "".
 */
ULVANE_API void ULVANE_CALL SetIniNLogPath(const char* configFolder, const char* logFolder);

/*
 * Sets the folder for the diagnostic dumps (".raw" images and copies of the "Txt_" tables),
 * creating it and any missing parent. If it cannot be created, the library's own folder is
 * used. The ".raw" files already in the folder are deleted. Null counts as "".
 */
ULVANE_API void ULVANE_CALL SetImageSavePath(const char* folder);

/*
 * The name of the image about to be processed, written into the log at the start of the next
 * run ("Processing File: EMPTY" when empty or null). Nothing else.
 */
ULVANE_API void ULVANE_CALL SetRawImageFilePath(const char* path);

/*
 * Enhances one image and returns a new image of width x height unsigned 16-bit samples,
 * row-major without gaps.
 *
 *   pixels          width x height unsigned 16-bit samples, row-major, rows without gaps.
 *   referenceValue  accepted for compatibility; it does not change the result.
 *   mode            0: panoramic ("Ulvane.ini"); the buffer is PRE-CORRECTED IN PLACE: on
 *                      return it holds the image divided by 8, inverted between its minimum
 *                      and maximum and raised by 1000. Pass a copy to keep the original.
 *                   1: cephalometric, image type 10; 2: cephalometric, image type 20;
 *                   any other: cephalometric ("Dovrik.ini"), type from "SelectImageType.ini".
 *                   In every mode but 0 the buffer is only read.
 *
 * Returns the new image, which the host releases: with free() on Linux, with
 * HeapFree(GetProcessHeap(), 0, image) on Windows (it comes from the process heap, not from a
 * C runtime). The library keeps no reference to it. Returns NULL, with an ERROR line in the log,
 * when pixels is NULL, width or height is 0 or below, the size does not fit in memory, or the
 * working memory cannot be allocated. Problems inside the pipeline are written to the log and the
 * run goes on.
 *
 * Before the ".raw" files of the dump folder are written, the old ones are deleted.
 */
ULVANE_API unsigned short* ULVANE_CALL ImageEnhancement(unsigned short* pixels, int width,
                                                        int height, int referenceValue, int mode);

/*
 * Proposes a display window for an image. The full scale is 4095 when the largest sample is
 * below 4096, 8191 when it is below 8192, and fullScale otherwise; the level is full scale / 2
 * (truncated) and the width full scale + 1, then "LEVEL_OFFSET" and "WIDTH_OFFSET" of the
 * image type's section of "SelectImageType.ini" are added (mode 1: "IMAGE TYPE10", mode 2:
 * "IMAGE TYPE20", otherwise the section named by "Select Image Type").
 * Null pixels or a size of 0 or below count as an image without samples. When level or
 * windowWidth is NULL nothing is written and an ERROR line is logged.
 */
ULVANE_API void ULVANE_CALL AutoWindowing(const unsigned short* pixels, int width, int height,
                                          int* level, int* windowWidth, int fullScale, int mode);

/*
 * Opens the log file for reading: on Windows the shell runs "notepad.exe <log path>"; on Linux
 * the desktop's viewer ("xdg-open <log path>", started directly, never through a shell).
 * Returns a value greater than 32 when the viewer was started (on Windows, the shell's result).
 */
ULVANE_API intptr_t ULVANE_CALL ShowLogFile(void);

/*
 * Writes the path of the log file, with its terminating zero, into buffer ("" before
 * SetIniNLogPath has opened one). The buffer must have room for PATH_MAX bytes: 4096 on
 * Linux, 260 (MAX_PATH) on Windows.
 * A NULL buffer is ignored.
 */
ULVANE_API void ULVANE_CALL GetLogFileName(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* ULVANE_ULVANE_H */
