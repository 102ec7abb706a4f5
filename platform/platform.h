// The platform seam: every operating-system service the library uses, as free functions named
// for what the library needs. platform/win32/ implements them with thin calls into the Windows
// API; platform/posix/ with small real implementations of its own. Nothing above this header
// knows which of the two is linked in.
//
// Tests reach the "if that fails" paths through the hooks at the end of this header: a hook
// that is set replaces the real service until it is cleared again.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Wide strings are UTF-16 in both builds: wchar_t on Windows, char16_t natively.
// PLATFORM_WTEXT("...") makes a literal of that type.
#if defined(_WIN32)
using PlatformWChar = wchar_t;
#define PLATFORM_WTEXT(s) L##s
#else
using PlatformWChar = char16_t;
#define PLATFORM_WTEXT(s) u##s
#endif

// ---------------------------------------------------------------------------------------------
// System time

// Calendar time in UTC, the fields of the Windows SYSTEMTIME record.
struct PlatformSystemTime {
    uint16_t year;
    uint16_t month;         // 1 to 12
    uint16_t dayOfWeek;     // 0 (Sunday) to 6
    uint16_t day;           // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// The current time in UTC.
void Platform_GetSystemTime(PlatformSystemTime* out);

// Converts calendar time to a FILETIME value: 100-nanosecond intervals since 1 January 1601
// UTC. Returns false (out untouched) for a time that does not name a valid instant.
[[nodiscard]] bool Platform_SystemTimeToFileTime(const PlatformSystemTime* time, uint64_t* out);

// ---------------------------------------------------------------------------------------------
// Mutex objects

using PlatformMutex = void*;

// Creates an unnamed mutex object, not initially owned. Returns null when that fails.
PlatformMutex Platform_CreateMutex();

// Closes a mutex object. Returns false when the handle could not be closed.
bool Platform_CloseMutex(PlatformMutex mutex);

// ---------------------------------------------------------------------------------------------
// The operating system's random source

// Fills buffer with length bytes from the operating system's cryptographic random source.
// Returns false when the source fails; the buffer content is then unspecified.
[[nodiscard]] bool Platform_OsRandom(uint8_t* buffer, size_t length);

// ---------------------------------------------------------------------------------------------
// Status values
//
// Services that can fail return a Windows error code in both builds: 0 for success,
// ERROR_FILE_NOT_FOUND (2), ERROR_ACCESS_DENIED (5), ERROR_INVALID_HANDLE (6),
// ERROR_NOT_ENOUGH_MEMORY (8), ERROR_INVALID_DATA (13), ERROR_INVALID_PARAMETER (87),
// ERROR_MORE_DATA (234), ... platform/raseap.h names them.

// ---------------------------------------------------------------------------------------------
// Local allocator (blocks that cross the host boundary, the work buffer, short-lived byte
// buffers of the exchanges) and the last-error value.

// A zero-filled block, or null (the last error is then ERROR_NOT_ENOUGH_MEMORY, 8). A size of
// 0 gives a valid block of no usable bytes.
void* Platform_LocalAlloc(size_t bytes);
// Releases a block from Platform_LocalAlloc; null is ignored.
void Platform_LocalFree(void* block);

// Test control, like Heap_FailAfter: the next `count` local allocations succeed and the one
// after fails, once, leaving `error` as the last error; a negative count never fails.
// Platform_LocalAllocCount() counts successful allocations since the start of the process,
// Platform_LocalLiveCount() those not yet freed.
void Platform_FailLocalAllocAfter(int64_t count, uint32_t error = 8);
uint64_t Platform_LocalAllocCount();
int64_t Platform_LocalLiveCount();
// The bytes of the blocks not yet freed (as asked for), and the most of them live at once since
// the start of the process or the last Platform_ResetLocalPeak (which starts the peak again
// from what is live now).
uint64_t Platform_LocalLiveBytes();
uint64_t Platform_LocalPeakBytes();
void Platform_ResetLocalPeak();

// The calling thread's last-error value.
uint32_t Platform_GetLastError();
void Platform_SetLastError(uint32_t error);

// ---------------------------------------------------------------------------------------------
// Registry
//
// Keys are named by a root and a path of components separated by '\'; names of keys and of
// values are compared without regard to case. A null or empty value name is the key's default
// value. Natively the registry is a tree of folders under $EAPPWD_REGISTRY_DIR (default
// ~/.eap-pwd/registry), one folder per key (see platform/posix/registry.cpp); a key whose
// folder has no write permission bit is read-only, for root too.

enum class PlatformRegistryRoot : uint32_t { LocalMachine, CurrentUser };
enum class PlatformRegistryAccess : uint32_t {
    Read,   // query values; the key must exist
    Write,  // query, set and delete values; the key and the missing keys above it are created
};
// Value types, with the Windows REG_* numbers.
enum class PlatformRegType : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, Dword = 4 };

using PlatformRegKey = void*;

// Opens (for Write: creates as needed) the key root\path. On success *key is an open key for
// Platform_RegCloseKey and 0 is returned; otherwise *key is null and the result is, for
// example, ERROR_FILE_NOT_FOUND (2: Read of a missing key) or ERROR_ACCESS_DENIED (5: Write
// where the key or the place to create it is read-only).
[[nodiscard]] uint32_t Platform_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                                           PlatformRegistryAccess access, PlatformRegKey* key);
// Closes an open key; null is ignored.
void Platform_RegCloseKey(PlatformRegKey key);

// Reads a value. *size is the capacity of data in bytes on entry and the value's size on
// return. A null data asks for the size only (and the type). Returns 0, ERROR_FILE_NOT_FOUND
// (no such value) or ERROR_MORE_DATA (234: data too small; *size is the size needed and data
// holds nothing useful). type may be null.
[[nodiscard]] uint32_t Platform_RegQueryValue(PlatformRegKey key, const PlatformWChar* name,
                                              PlatformRegType* type, void* data, uint32_t* size);
// Reads a REG_DWORD value into *value. Returns 0, ERROR_FILE_NOT_FOUND, or ERROR_INVALID_DATA
// (13) when the value is not a 4-byte REG_DWORD; *value is written only on success.
[[nodiscard]] uint32_t Platform_RegQueryDword(PlatformRegKey key, const PlatformWChar* name,
                                              uint32_t* value);
// Writes a value of the given type from size bytes of data (string types: UTF-16 with its
// terminator, size in bytes). The key must be open for Write (else ERROR_ACCESS_DENIED).
[[nodiscard]] uint32_t Platform_RegSetValue(PlatformRegKey key, const PlatformWChar* name,
                                            PlatformRegType type, const void* data, uint32_t size);
// Platform_RegSetValue for a REG_SZ or REG_EXPAND_SZ string (with its terminator) and for a
// REG_DWORD.
[[nodiscard]] uint32_t Platform_RegSetString(PlatformRegKey key, const PlatformWChar* name,
                                             PlatformRegType type, const PlatformWChar* text);
[[nodiscard]] uint32_t Platform_RegSetDword(PlatformRegKey key, const PlatformWChar* name,
                                            uint32_t value);
// Deletes a value of a key open for Write. ERROR_FILE_NOT_FOUND when there is none.
[[nodiscard]] uint32_t Platform_RegDeleteValue(PlatformRegKey key, const PlatformWChar* name);
// Deletes the key root\path with all its values and subkeys. ERROR_FILE_NOT_FOUND when the key
// does not exist, ERROR_ACCESS_DENIED when it or its parent is read-only. An empty path is
// refused with ERROR_INVALID_PARAMETER (87).
[[nodiscard]] uint32_t Platform_RegDeleteTree(PlatformRegistryRoot root, const PlatformWChar* path);

// ---------------------------------------------------------------------------------------------
// Registry switches: two REG_DWORD values of one key that a caller consults very often (the
// trace switches, at every line) and that rarely change. They are read from the registry again
// only when the key may have changed since the last read, yet a change made before a call is
// always seen by that call: Windows keeps the key (and its nearest existing parent, for the
// key's creation and deletion) under a change notification that each call polls without
// waiting, and reads the key at every call while a notification cannot be armed (a key or
// parent that exists but refuses KEY_NOTIFY, say); natively every write through the seam counts
// up the registry's change counter (a counter file in the registry's root folder that grows by a
// byte per change), which each call asks after without waiting (inotify, or fstat where
// inotify is not granted). A counter that is deleted or replaced is taken up again at the next
// call; while there is none that can be used (the counter is a folder, a link, a FIFO) every
// call reads again. A hand edit of the native files, or a change of $EAPPWD_REGISTRY_DIR, is
// noticed within a fraction of a second. While the regOpenKey hook or a registry fault is in
// force every call reads again.
//
// The caller keeps the record in static storage: root, path and names fixed, state
// zero-initialised and left to the seam. Calls from several threads at once are safe.

struct PlatformRegSwitchState {
    std::atomic<void*> watch;            // the backend's change watch, made at the first call
    std::atomic<uint32_t> watchMade;     // 0 none, 1 being made, 2 made (watch may be null)
    std::atomic<uint32_t> sequence;      // odd while the answer below is being replaced
    std::atomic<uint64_t> changeCount;   // the watch's count when the answer was read
    std::atomic<uint64_t> values;        // the two values, first in the low half
    std::atomic<uint32_t> status;        // the open's result; bit 31 valid, bits 29-30 present
};

struct PlatformRegSwitches {
    PlatformRegistryRoot root;
    const PlatformWChar* path;
    const PlatformWChar* names[2];
    PlatformRegSwitchState state;
};

// Reads the two values of root\path into values (a value that is absent or not a 4-byte
// REG_DWORD reads as 0, with present[i] false). Returns 0, or the error of opening the key (then
// both values are 0): the answer a Platform_RegOpenKey for Read and two Platform_RegQueryDword
// would give now.
uint32_t Platform_RegReadSwitches(PlatformRegSwitches* switches, uint32_t values[2], bool present[2]);

// One trace line's reads of switches, on one thread: the trace facility reads its own and then the
// trace service its own. Between Platform_RegSwitchesLineBegin and Platform_RegSwitchesLineEnd
// the reads may share one look at the registry's change watches, made at the first of them
// (natively one system call for the line instead of one per read): a change completed before the
// line began is seen by every read of the line, one completed during it from the next line on.
// Lines do not nest.
void Platform_RegSwitchesLineBegin();
void Platform_RegSwitchesLineEnd();

// Releases the record's change watch and forgets its answer (the state is zero again), for a
// library that is being unloaded while the process goes on. No other call on the record may run
// at the same time; a call after it makes a new watch.
void Platform_RegReleaseSwitches(PlatformRegSwitches* switches);

// ---------------------------------------------------------------------------------------------
// Trace service and debugger output
//
// The trace service takes a name registration and then formatted lines and byte dumps under
// the identifier it returned. Windows: the router trace service (rtutils). Natively: one
// appending log file per registered name, <name>.log in $EAPPWD_TRACE_DIR (default
// ~/.eap-pwd/trace); each line is "[FLAGS] text" with the flags word as 8 hex digits, dumps
// are lines of "[FLAGS] " and then the prefix string, the offset ("%08X: ", when asked for)
// and the hex groups.
//
// Under Wine every trace service call but the registration aborts the process: call
// Platform_TraceVprintf and Platform_TraceDump only with an identifier other than
// PLATFORM_INVALID_TRACEID (on Windows such a call does nothing, so skipping it is equivalent).
// The seam itself also passes on to the service only identifiers that the service issued, so
// that one a test's hook made up cannot reach it once the hook is gone.

inline constexpr uint32_t PLATFORM_INVALID_TRACEID = 0xFFFFFFFF;

// Registers a trace client by name (registration flags 0). Returns its identifier, or
// PLATFORM_INVALID_TRACEID when the service refuses (natively: the folder cannot be created).
uint32_t Platform_TraceRegister(const char* name);
// Sends one line: the flags word (upper half: the level, for the service's mask; lower half:
// the service's own option bits), a format of the project's formatter and its arguments.
void Platform_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args);
// Sends a dump of length bytes in groups of groupSize bytes, each line prefixed by the offset
// when addressPrefix is set and by prefix when it is not null.
void Platform_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes, uint32_t length,
                        uint32_t groupSize, bool addressPrefix, const char* prefix);

// The debugger output (Windows: OutputDebugStringA/W; natively standard error, each call on a
// line of its own: a newline is added when the text does not end with one).
void Platform_DebugOutput(const char* text);
void Platform_DebugOutputWide(const PlatformWChar* text);

// ---------------------------------------------------------------------------------------------
// Modules

// A loaded module. Windows: the HMODULE. Natively: the base address of a loaded object (the
// library's own module) or a handle of the dynamic loader (from Platform_LoadLibrary).
using PlatformModule = void*;

// The library's own module. The Windows entry point records it with Platform_SetOwnModule
// before anything else runs; until then (and natively, unless set) it is found from the
// address of this routine.
void Platform_SetOwnModule(PlatformModule module);
PlatformModule Platform_OwnModule();

// The file name (base name, e.g. "EAP-PWD.dll") and the full path of a module, null meaning the
// program itself, as a terminated UTF-16 string into capacity characters. Return the length
// without the terminator, or 0 when the name cannot be had or does not fit. Natively these
// accept null and base addresses (not loader handles).
uint32_t Platform_ModuleBaseName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity);
uint32_t Platform_ModuleFileName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity);

// Loads a library by name (searched the platform's way) or path; on Windows a library named by
// its full path has its own dependencies looked for only beside it and in the system folder.
// Null when it cannot be loaded (the last error tells why). Platform_FreeLibrary releases it; null is ignored.
PlatformModule Platform_LoadLibrary(const PlatformWChar* name);
void Platform_FreeLibrary(PlatformModule module);

// ---------------------------------------------------------------------------------------------
// Text conversion

// Converts the terminated UTF-16 string source into the ANSI code page (natively UTF-8) into
// destination, a field of capacity bytes (capacity >= 1). The result is always terminated: a
// string that does not fit is cut after the last whole character that leaves room for the
// terminator (never inside a multi-byte character or a surrogate pair). A null source gives
// the empty string. Characters the code page cannot show become '?' on Windows; natively an
// unpaired surrogate becomes U+FFFD. Returns the length of the result in bytes, without the
// terminator.
uint32_t Platform_WideToAnsi(const PlatformWChar* source, char* destination, uint32_t capacity);

// ---------------------------------------------------------------------------------------------
// Per-user data protection

// Protects length bytes for the current user account (Windows: the data-protection service
// with no description, entropy or prompt and flags 0; natively AES-256-GCM under a key file of
// the user's, "user.key" in $EAPPWD_PROTECTION_DIR, default ~/.eap-pwd/protection, made 0600
// on first use). On success *blob is a block of *blobLength bytes from Platform_LocalAlloc
// (one local allocation, for the count-down) and 0 is returned; otherwise a Windows error
// code.
[[nodiscard]] uint32_t Platform_ProtectData(const uint8_t* data, uint32_t length, uint8_t** blob,
                                            uint32_t* blobLength);
// The reverse: recovers the bytes of a blob from Platform_ProtectData into a block from
// Platform_LocalAlloc, or fails (ERROR_INVALID_DATA, 13, for an empty, damaged or foreign
// blob: made by another account, or natively under another key file).
[[nodiscard]] uint32_t Platform_UnprotectData(const uint8_t* blob, uint32_t blobLength,
                                              uint8_t** data, uint32_t* length);

// ---------------------------------------------------------------------------------------------
// Modal dialogs and window geometry
//
// A dialog runs modally and is driven by its dialog procedure, which both builds send the same
// messages: PLATFORM_WM_INITDIALOG with the creation parameter as the second parameter (the
// procedure returns whether the system should set the keyboard focus), then one
// PLATFORM_WM_COMMAND per button pressed (the control id in the low 16 bits of the first
// parameter, the notification code 0 above them, the control's window as the second
// parameter) until the procedure ends the dialog with Platform_EndDialog. A procedure returns
// non-zero for a message it handled.
//
// Windows: DialogBoxParamW with the template of the description's id from the resource
// module. Natively a small dialog manager builds the dialog from the description itself: one
// window per control, each holding its text, and the terminal as the screen (each edit control
// is prompted for in template order, a password control without echo, then the buttons are
// offered). $EAPPWD_DIALOG_TERMINAL names the terminal device (default /dev/tty); a dialog that
// finds none does not open. A test can take the user's place in both builds with the
// dialogUser hook.

#if defined(_WIN32)
#define PLATFORM_CALLBACK __stdcall
#else
#define PLATFORM_CALLBACK
#endif

// Windows' HWND; natively the dialog manager's window records.
struct HWND__;
using PlatformWindow = HWND__*;

// A dialog procedure: window, message, first parameter, second parameter. Its type is the
// Windows DLGPROC, so Windows gets it unchanged.
using PlatformDialogProc = intptr_t(PLATFORM_CALLBACK*)(PlatformWindow window, uint32_t message,
                                                         uintptr_t wParam, intptr_t lParam);

inline constexpr uint32_t PLATFORM_WM_INITDIALOG = 0x0110;
inline constexpr uint32_t PLATFORM_WM_COMMAND = 0x0111;
inline constexpr int32_t PLATFORM_IDOK = 1;
inline constexpr int32_t PLATFORM_IDCANCEL = 2;
// The id of controls the program never addresses (labels, pictures, lines): Windows' IDC_STATIC.
inline constexpr int32_t PLATFORM_IDC_STATIC = -1;
// DialogBox's answer when the dialog could not be shown.
inline constexpr intptr_t PLATFORM_DIALOG_FAILED = -1;
// The last error of a dialog that cannot be shown for want of a screen (no display under
// Wine, no terminal natively): ERROR_INVALID_WINDOW_HANDLE.
inline constexpr uint32_t PLATFORM_ERROR_NO_SCREEN = 1400;

enum class PlatformControlKind : uint32_t {
    PushButton,     // a button; its press is a PLATFORM_WM_COMMAND
    DefaultButton,  // the button that Enter presses
    Edit,           // a line of text the user types
    PasswordEdit,   // the same, its characters hidden
    Label,          // text
    Picture,        // a bitmap resource
    Line,           // an etched separator
    CheckBox,       // an automatic check box
};

// One control of a dialog template, in template (and tab) order. Positions and sizes are in
// dialog units, as in the resource script.
struct PlatformDialogControl {
    int32_t id;               // PLATFORM_IDC_STATIC for controls that are never addressed
    PlatformControlKind kind;
    const PlatformWChar* text;  // null for none
    uint32_t picture;         // the bitmap's resource id (Picture only)
    int16_t x, y, width, height;
    bool disabled;
};

// A dialog template: the resource id that Windows loads, and the description that the native
// dialog manager builds the dialog from (the resource script holds the same).
struct PlatformDialogTemplate {
    uint32_t id;
    const PlatformWChar* caption;
    int16_t width, height;
    const PlatformDialogControl* controls;
    uint32_t controlCount;
};

// A window rectangle in screen pixels; right and bottom lie just outside.
struct PlatformRect {
    int32_t left, top, right, bottom;
};

// Runs the dialog modally: template `dialog` from the module `resources`, owner `parent` (may
// be null), procedure `proc`, creation parameter `param`. Returns the result the procedure
// gave Platform_EndDialog, or PLATFORM_DIALOG_FAILED with the last error set when the dialog
// cannot be shown.
intptr_t Platform_DialogBox(const PlatformDialogTemplate* dialog, PlatformModule resources,
                            PlatformWindow parent, PlatformDialogProc proc, intptr_t param);
// Ends a modal dialog with result, once the procedure returns. False for a window that is no
// dialog.
bool Platform_EndDialog(PlatformWindow dialog, intptr_t result);
// The control of the dialog with id, or null.
PlatformWindow Platform_DialogItem(PlatformWindow dialog, int32_t id);
// The window's text (an edit control: what the user typed) into buffer, capacity >= 1 code
// units: at most capacity - 1 of them and a terminator, a longer text cut there. Returns the
// length copied; 0 (buffer empty) for no text or no window.
uint32_t Platform_GetWindowText(PlatformWindow window, PlatformWChar* buffer, uint32_t capacity);
// Replaces the window's text. False for no window.
bool Platform_SetWindowText(PlatformWindow window, const PlatformWChar* text);
// The dialog's user slot (DWLP_USER), a pointer-sized value, 0 until set.
void Platform_SetDialogUserData(PlatformWindow dialog, intptr_t value);
intptr_t Platform_DialogUserData(PlatformWindow dialog);
// The desktop window: its rectangle is the screen's.
PlatformWindow Platform_DesktopWindow();
// The window's rectangle in screen pixels. False (rect untouched) for no window.
bool Platform_WindowRect(PlatformWindow window, PlatformRect* rect);
// Moves the window's top left corner to (x, y), keeping its size and z-order.
bool Platform_MoveWindow(PlatformWindow window, int32_t x, int32_t y);

// ---------------------------------------------------------------------------------------------
// The secret-taint check

// Declares the length bytes at p public from here on: a value computed from secrets that the
// protocol or the control flow gives away anyway, such as the verdict that a random draw is
// thrown away (the redraw shows it). In the build for the secret-taint check, which runs
// under valgrind's memcheck with the secrets marked undefined (EAPPWD_CT_TAINT), the bytes are
// marked defined, so that the one branch on them is not reported; in every other build this
// does nothing.
void Platform_MarkPublic(const void* p, size_t length);
// Declares the length bytes at p secret: in the secret-taint build they become undefined to
// memcheck, which then reports every branch and every address that depends on them (memcheck
// carries definedness bit by bit through the arithmetic). The seam marks the password where
// the library takes it and the system generator's output; in every other build this does
// nothing.
void Platform_MarkSecret(const void* p, size_t length);

// ---------------------------------------------------------------------------------------------
// Hooks for tests. Each hook, while set, is called instead of the real service.
//
// For a library loaded as a shared object, whose hooks a test cannot reach, the native backend
// also reads these environment variables once, at the first use of the service:
//   EAPPWD_FAIL_LOCALALLOC_AT=N      the N-th local allocation (counted from 1) fails, once;
//   EAPPWD_FAIL_REGISTRY_OPEN=CODE   every registry open fails with that Windows error code;
//   EAPPWD_FAIL_REGISTRY_WRITE_AT=N  the N-th registry value write (counted from 1) fails, once,
//                                    with ERROR_ACCESS_DENIED;
//   EAPPWD_FAIL_PROTECTION=CODE      protecting and unprotecting fail with that code.

struct PlatformHooks {
    void (*getSystemTime)(PlatformSystemTime* out);
    PlatformMutex (*createMutex)();
    bool (*osRandom)(uint8_t* buffer, size_t length);
    uint32_t (*regOpenKey)(PlatformRegistryRoot root, const PlatformWChar* path,
                           PlatformRegistryAccess access, PlatformRegKey* key);
    uint32_t (*traceRegister)(const char* name);
    void (*traceVprintf)(uint32_t traceId, uint32_t flags, const char* format, va_list args);
    void (*traceDump)(uint32_t traceId, uint32_t flags, const uint8_t* bytes, uint32_t length,
                      uint32_t groupSize, bool addressPrefix, const char* prefix);
    void (*debugOutput)(const char* text);
    void (*debugOutputWide)(const PlatformWChar* text);
    uint32_t (*protectData)(const uint8_t* data, uint32_t length, uint8_t** blob,
                            uint32_t* blobLength);
    uint32_t (*unprotectData)(const uint8_t* blob, uint32_t blobLength, uint8_t** data,
                              uint32_t* length);
    intptr_t (*dialogBox)(const PlatformDialogTemplate* dialog, PlatformModule resources,
                          PlatformWindow parent, PlatformDialogProc proc, intptr_t param);
    bool (*windowRect)(PlatformWindow window, PlatformRect* rect);
    bool (*moveWindow)(PlatformWindow window, int32_t x, int32_t y);
    PlatformModule (*loadLibrary)(const PlatformWChar* name);
    void (*freeLibrary)(PlatformModule module);
    // Not a service but the person in front of a dialog that is shown: called once the dialog
    // is up (round 0) and again after each press that leaves it open, it may type into the
    // edit controls (Platform_SetWindowText on Platform_DialogItem) and returns the id of the
    // control to press. A dialog still open after PLATFORM_DIALOG_ROUNDS presses is ended with
    // PLATFORM_DIALOG_FAILED and the last error ERROR_TIMEOUT (1460).
    int32_t (*dialogUser)(PlatformWindow dialog, uint32_t templateId, uint32_t round);
    // Not a service either but the random generator's output: while set, RANDOM_fillBytes
    // writes what this writes into its destination instead of the generator's bytes (the
    // generator's own state is left alone), so that a test can hand the commit exchange chosen
    // draws.
    void (*generatorOutput)(uint8_t* buffer, size_t length);
    // Not services: told of every local block as it is handed out and as it is given back
    // (null is not), with its full address; a trace line shows only the low 32 bits of it.
    void (*localAllocated)(void* block, size_t bytes);
    void (*localReleased)(void* block);
};

inline constexpr uint32_t PLATFORM_DIALOG_ROUNDS = 16;

// The hooks in force; all members null means every service is the real one.
PlatformHooks& Platform_Hooks();

// Every call of Platform_RegOpenKey since the start of the process, hooked or not.
uint64_t Platform_RegOpenCount();
