#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>
#include <string>

#include "platform/backend.h"
#include "platform/once.h"

namespace {

HKEY RootKey(PlatformRegistryRoot root)
{
    return root == PlatformRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

uint32_t PlatformBackend_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                                    PlatformRegistryAccess access, PlatformRegKey* key)
{
    HKEY opened = nullptr;
    LONG error;
    if (access == PlatformRegistryAccess::Write) {
        error = RegCreateKeyExW(RootKey(root), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
    } else {
        error = RegOpenKeyExW(RootKey(root), path, 0, KEY_READ, &opened);
    }
    *key = error == ERROR_SUCCESS ? opened : nullptr;
    return static_cast<uint32_t>(error);
}

void Platform_RegCloseKey(PlatformRegKey key)
{
    if (key != nullptr)
        RegCloseKey(static_cast<HKEY>(key));
}

uint32_t Platform_RegQueryValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType* type,
                                void* data, uint32_t* size)
{
    DWORD valueType = REG_NONE;
    DWORD valueSize = size != nullptr ? *size : 0;
    const LONG error = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &valueType,
                                        static_cast<BYTE*>(data), size != nullptr ? &valueSize : nullptr);
    if (type != nullptr && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA))
        *type = static_cast<PlatformRegType>(valueType);
    if (size != nullptr && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA))
        *size = valueSize;
    return static_cast<uint32_t>(error);
}

uint32_t Platform_RegQueryDword(PlatformRegKey key, const PlatformWChar* name, uint32_t* value)
{
    DWORD type = REG_NONE;
    DWORD read = 0;
    DWORD size = sizeof(read);
    const LONG error = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&read), &size);
    if (error == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS)
        return static_cast<uint32_t>(error);
    if (type != REG_DWORD || size != sizeof(read))
        return ERROR_INVALID_DATA;
    *value = read;
    return 0;
}

uint32_t PlatformBackend_RegSetValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                              const void* data, uint32_t size)
{
    return static_cast<uint32_t>(RegSetValueExW(static_cast<HKEY>(key), name, 0, static_cast<DWORD>(type),
                                                static_cast<const BYTE*>(data), size));
}

uint32_t Platform_RegDeleteValue(PlatformRegKey key, const PlatformWChar* name)
{
    return static_cast<uint32_t>(RegDeleteValueW(static_cast<HKEY>(key), name));
}

uint32_t Platform_RegDeleteTree(PlatformRegistryRoot root, const PlatformWChar* path)
{
    if (path == nullptr || path[0] == 0)
        return ERROR_INVALID_PARAMETER;
    return static_cast<uint32_t>(RegDeleteTreeW(RootKey(root), path));
}

// --- Change watches ---------------------------------------------------------------------------
//
// One manual-reset event, signalled by a change notification on the key itself (values set or
// deleted, subkeys added or removed) and by one on the key's nearest existing parent (subkeys
// added or removed there: the key's creation and deletion, or that of a missing key between
// them). A count call polls the event without waiting. When it is signalled one call re-arms
// both notifications, counting up before it resets the event (a call that then finds the event
// reset already reads again) and again once they are armed; a notification that cannot be armed
// leaves the event signalled, so that every call reads again. Only ERROR_FILE_NOT_FOUND from an
// open means that a key is absent (its creation then shows in its parent's notification): a key
// that is there but refuses KEY_NOTIFY (its ACL, say) can change unseen, so any other failure
// counts as a notification that cannot be armed. Spurious signals (the thread that armed a
// notification ended) only cost one read.

namespace {

struct Win32Watch {
    HKEY root;
    std::wstring path;
    HANDLE event;
    HKEY key = nullptr;
    HKEY parent = nullptr;
    std::atomic<uint64_t> count{0};
    std::atomic<bool> arming{false};
};

void Arm(Win32Watch* watch)
{
    // Closing a key with a notification pending signals the event: close first, then reset.
    if (watch->key != nullptr)
        RegCloseKey(watch->key);
    if (watch->parent != nullptr)
        RegCloseKey(watch->parent);
    watch->key = watch->parent = nullptr;
    ResetEvent(watch->event);
    // The parent first: the key made after this is then seen by the parent's notification.
    for (size_t end = watch->path.size(); end != std::wstring::npos;) {
        end = end == 0 ? std::wstring::npos : watch->path.rfind(L'\\', end - 1);
        const std::wstring prefix = end == std::wstring::npos ? std::wstring() : watch->path.substr(0, end);
        HKEY opened = nullptr;
        const LONG error = RegOpenKeyExW(watch->root, prefix.empty() ? nullptr : prefix.c_str(), 0, KEY_NOTIFY, &opened);
        if (error == ERROR_FILE_NOT_FOUND)
            continue;
        if (error != ERROR_SUCCESS) {
            SetEvent(watch->event);
            return;
        }
        if (RegNotifyChangeKeyValue(opened, FALSE, REG_NOTIFY_CHANGE_NAME, watch->event, TRUE) != ERROR_SUCCESS) {
            RegCloseKey(opened);
            SetEvent(watch->event);
            return;
        }
        watch->parent = opened;
        break;
    }
    if (watch->parent == nullptr) {
        SetEvent(watch->event);
        return;
    }
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyExW(watch->root, watch->path.c_str(), 0, KEY_NOTIFY, &opened);
    if (error == ERROR_FILE_NOT_FOUND)
        return;  // absent: its creation signals the parent's notification
    if (error != ERROR_SUCCESS ||
        RegNotifyChangeKeyValue(opened, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, watch->event,
                                TRUE) != ERROR_SUCCESS) {
        if (opened != nullptr)
            RegCloseKey(opened);
        SetEvent(watch->event);
        return;
    }
    watch->key = opened;
}

}  // namespace

void* PlatformBackend_RegWatchKey(PlatformRegistryRoot root, const PlatformWChar* path)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return nullptr;
    auto* watch = new (std::nothrow) Win32Watch{RootKey(root), path != nullptr ? path : L"", event};
    if (watch == nullptr) {
        CloseHandle(event);
        return nullptr;
    }
    // Trailing separators would make a parent of the key itself.
    while (!watch->path.empty() && watch->path.back() == L'\\')
        watch->path.pop_back();
    Arm(watch);
    return watch;
}

namespace {

// Whether the event is signalled, without waiting. NtQueryEvent reads the state and nothing
// else; a wait with a zero timeout would do as well on Windows, but Wine gives up the processor
// after every wait that times out, which costs a time slice per trace line on a busy machine.
using NtQueryEventRoutine = LONG(WINAPI*)(HANDLE event, int informationClass, void* information,
                                          ULONG length, ULONG* returned);

struct EventBasicInformation {
    int eventType;
    LONG eventState;
};

NtQueryEventRoutine FindNtQueryEvent()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryEvent") : nullptr;
    return found != nullptr ? reinterpret_cast<NtQueryEventRoutine>(reinterpret_cast<void*>(found)) : nullptr;
}

constinit Once<NtQueryEventRoutine> g_queryEvent;

bool Signalled(HANDLE event)
{
    const NtQueryEventRoutine queryEvent = g_queryEvent.Get(FindNtQueryEvent);
    EventBasicInformation information{};
    if (queryEvent != nullptr && queryEvent(event, 0, &information, sizeof(information), nullptr) >= 0)
        return information.eventState != 0;
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

void PlatformBackend_RegWatchRelease(void* opaque)
{
    auto* watch = static_cast<Win32Watch*>(opaque);
    if (watch == nullptr)
        return;
    // The keys first: closing one with a notification pending signals the event.
    for (HKEY key : {watch->key, watch->parent}) {
        if (key != nullptr)
            RegCloseKey(key);
    }
    CloseHandle(watch->event);
    delete watch;
}

// Windows' own trace service reads its switches itself: a line reads one set here, so each read
// polls its notification.
void PlatformBackend_RegLineBegin() {}

void PlatformBackend_RegLineEnd() {}

uint64_t PlatformBackend_RegWatchCount(void* opaque)
{
    auto* watch = static_cast<Win32Watch*>(opaque);
    if (!Signalled(watch->event))
        return watch->count.load(std::memory_order_acquire);
    if (watch->arming.exchange(true, std::memory_order_acquire))
        return watch->count.fetch_add(1, std::memory_order_acq_rel) + 1;
    watch->count.fetch_add(1, std::memory_order_acq_rel);
    Arm(watch);
    const uint64_t count = watch->count.fetch_add(1, std::memory_order_acq_rel) + 1;
    watch->arming.store(false, std::memory_order_release);
    return count;
}
