// The native registry: a tree of folders, one per key, under a root folder, with each key's
// values in one text file inside its folder.
//
//   $EAPPWD_REGISTRY_DIR (default ~/.eap-pwd/registry)
//     hkey_local_machine/software/microsoft/tracing/eap-pwd/.values
//     hkey_current_user/...
//
// Key folders are the key names in UTF-8 with A-Z lowered, which makes key names compare
// without regard to case; '%', '/' and a leading '.' are written as %XX, so no key folder
// begins with '.' and ".values" cannot collide with one. The values file holds one line per
// value:
//
//   <type> <name> <data>
//
// type is REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD (or a decimal number for
// others); name is the value's name as given (UTF-8; bytes up to the space, '%', '@' and 0x7F
// as %XX), "@" for the default value; data is the value's bytes in hex (strings as UTF-16LE
// with their terminator, exactly as stored). Value names are compared without regard to case
// (A-Z). A write replaces the whole file through a temporary file and a rename, so a reader
// never sees half a file.
//
// A folder without any write permission bit is read-only: writing to it gives
// ERROR_ACCESS_DENIED even for root, for whom the kernel would not refuse.
//
// The root folder also holds ".generation", the registry's change counter: its length in
// bytes. Every write through this code appends one byte to it ("\n") once the change is in
// place. An append is atomic among processes, so counting needs no lock of its own, and a watch
// (the registry switches) asks after the file with one system call per look, through inotify or
// fstat on a descriptor it keeps, which also tells it when the file was deleted or replaced, so
// that it binds to the new counter at the next call (see the change watches below). A shared
// mapping of a counter would be cheaper to read, but a file can be truncated under a mapping
// (`: > .generation`), and the next read of the page then kills the process with SIGBUS;
// nothing here maps the file. Modification times would not do either: they tick in steps of a
// few milliseconds, and a value rewritten within one step can keep the file's size and even its
// inode number.
//
// Anything else that edits the files should count the change too (`echo >> .generation`); a
// watch still sees such an edit of the key's files, and a change of $EAPPWD_REGISTRY_DIR, by
// looking at the files again every tenth of a second. While the root has no counter that a watch
// can use (the file is not a regular file, or cannot be opened or made) the watch gives a new
// count at every call, so the key is read at every call. A writer that may not append to the
// counter replaces it with a new file, which every watch sees as a replaced counter.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/folders.h"
#include "platform/raseap.h"

namespace {

constexpr const char* kValuesFile = ".values";
constexpr const char* kGenerationFile = ".generation";

struct Value {
    uint32_t type;
    std::string name;  // UTF-8, as given
    std::vector<uint8_t> data;
};

// An open key. A key open for reading keeps the values it read at its first query, so that a
// caller asking for several values in a row (the trace switches, on every trace line) reads
// the file once; writes go through a key opened for writing, which never keeps them.
struct NativeKey {
    std::string folder;
    bool writable;
    bool valuesRead = false;
    std::vector<Value> values;
};


// Registry writes of this process, one at a time (the temporary file is shared).
std::mutex g_writeLock;

std::string RootFolder()
{
    if (const char* dir = std::getenv("EAPPWD_REGISTRY_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.eap-pwd/registry";
}

// --- The change counter ----------------------------------------------------------------------

// Past this length a writer starts the counter afresh, as a new file: a watch takes a new file
// for a change, whatever its length.
constexpr off_t kCounterRestartLength = 65536;

std::string CounterPath(const std::string& root) { return root + "/" + kGenerationFile; }

// Whether fd is the file that path names now.
bool IsAt(int fd, const std::string& path)
{
    struct stat opened{};
    struct stat named{};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Puts a new counter file in place of whatever regular file is at path (made aside and renamed
// over it, so that the name never goes missing). False when that cannot be done.
bool StartCounterAfresh(const std::string& path)
{
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, "\n", 1) == 1;
    close(fd);
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

// The counter this process appends to: a descriptor kept from one write to the next, opened
// again when the file at the counter's path is no longer the one it names. Under the write
// lock.
struct CounterWriter {
    std::string root;
    int fd = -1;
};

// Writes of this process, counted whatever the root: a watch sees them even when it still looks
// at the counter of a root the process has since left, or at none.
std::atomic<uint64_t> g_localWrites{0};

// Counts a write that is now in place. Called under the write lock. The append is checked to
// have reached the file the path names once it is done: one that went to a counter deleted or
// replaced meanwhile is made again on the file there now.
void CountWrite()
{
    static CounterWriter writer;
    const std::string root = RootFolder();
    const std::string path = CounterPath(root);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (writer.fd >= 0 && (writer.root != root || !IsAt(writer.fd, path))) {
            close(writer.fd);
            writer.fd = -1;
        }
        if (writer.fd < 0) {
            writer.root = root;
            // Non-blocking, so that a FIFO in the counter's place cannot hold the write up.
            writer.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            const int openError = writer.fd < 0 ? errno : 0;
            struct stat info{};
            if (writer.fd >= 0 && (fstat(writer.fd, &info) != 0 || !S_ISREG(info.st_mode))) {
                close(writer.fd);
                writer.fd = -1;
            }
            if (writer.fd < 0) {
                // A counter this process may not append to is replaced, which counts too.
                if (openError == EACCES || openError == EPERM)
                    StartCounterAfresh(path);
                break;
            }
        }
        if (write(writer.fd, "\n", 1) != 1)
            break;
        struct stat info{};
        if (fstat(writer.fd, &info) == 0 && info.st_size >= kCounterRestartLength && StartCounterAfresh(path))
            break;
        if (IsAt(writer.fd, path))
            break;
    }
    g_localWrites.fetch_add(1, std::memory_order_acq_rel);
}

std::string Utf8(const PlatformWChar* text, size_t length)
{
    std::u16string copy(text, length);
    std::vector<char> out(length * 3 + 1);
    const uint32_t n = Platform_WideToAnsi(copy.c_str(), out.data(), static_cast<uint32_t>(out.size()));
    return std::string(out.data(), n);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = Lower(c);
    return text;
}

void AppendEscaped(std::string& out, uint8_t byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

std::string FolderName(const std::string& component)
{
    std::string out;
    for (size_t i = 0; i < component.size(); ++i) {
        const char c = Lower(component[i]);
        if (c == '%' || c == '/' || (i == 0 && c == '.'))
            AppendEscaped(out, static_cast<uint8_t>(c));
        else
            out += c;
    }
    return out;
}

// The folder names of root\path, from the root down; empty components (a doubled, leading or
// trailing '\') are skipped.
std::vector<std::string> Components(PlatformRegistryRoot root, const PlatformWChar* path)
{
    std::vector<std::string> names;
    names.push_back(root == PlatformRegistryRoot::LocalMachine ? "hkey_local_machine" : "hkey_current_user");
    if (path == nullptr)
        return names;
    size_t start = 0;
    for (size_t i = 0;; ++i) {
        if (path[i] == u'\\' || path[i] == 0) {
            if (i > start)
                names.push_back(FolderName(Utf8(path + start, i - start)));
            if (path[i] == 0)
                break;
            start = i + 1;
        }
    }
    return names;
}

uint32_t ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_DATA;
    }
}

bool IsFolder(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsReadOnly(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Creates folder (whose parent exists) unless it is there.
uint32_t MakeFolder(const std::string& parent, const std::string& folder)
{
    if (IsFolder(folder))
        return 0;
    if (IsReadOnly(parent))
        return ERROR_ACCESS_DENIED;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return ErrorFromErrno(errno);
    return 0;
}

// --- The values file ------------------------------------------------------------------------

struct TypeName {
    uint32_t type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {0, "REG_NONE"}, {1, "REG_SZ"}, {2, "REG_EXPAND_SZ"}, {3, "REG_BINARY"}, {4, "REG_DWORD"},
};

std::string EncodeType(uint32_t type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type)
            return entry.name;
    }
    return std::to_string(type);
}

bool DecodeType(const std::string& text, uint32_t* type)
{
    for (const TypeName& entry : kTypeNames) {
        if (text == entry.name) {
            *type = entry.type;
            return true;
        }
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > UINT32_MAX)
        return false;
    *type = static_cast<uint32_t>(value);
    return true;
}

std::string EncodeName(const std::string& name)
{
    if (name.empty())
        return "@";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '%' || c == '@')
            AppendEscaped(out, byte);
        else
            out += c;
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool DecodeName(const std::string& text, std::string* name)
{
    name->clear();
    if (text == "@")
        return true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *name += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        *name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string EncodeData(const std::vector<uint8_t>& data)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t byte : data) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

bool DecodeData(const std::string& text, std::vector<uint8_t>* data)
{
    data->clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        data->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Reads the values of the key in folder. A missing file is a key without values; a line that
// does not parse is skipped.
uint32_t ReadValues(const std::string& folder, std::vector<Value>* values)
{
    values->clear();
    const int fd = open((folder + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : ErrorFromErrno(errno);
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof(chunk))
            break;   // a regular file's read comes up short only at its end
    }
    close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        Value value;
        if (DecodeType(line.substr(0, first), &value.type) &&
            DecodeName(line.substr(first + 1, second - first - 1), &value.name) &&
            DecodeData(line.substr(second + 1), &value.data))
            values->push_back(std::move(value));
    }
    return 0;
}

uint32_t WriteValues(const std::string& folder, const std::vector<Value>& values)
{
    std::string text;
    for (const Value& value : values)
        text += EncodeType(value.type) + " " + EncodeName(value.name) + " " + EncodeData(value.data) + "\n";
    const std::string temporary = folder + "/" + kValuesFile + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ErrorFromErrno(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = errno;
            close(fd);
            unlink(temporary.c_str());
            return ErrorFromErrno(error);
        }
        done += static_cast<size_t>(put);
    }
    close(fd);
    if (rename(temporary.c_str(), (folder + "/" + kValuesFile).c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return ErrorFromErrno(error);
    }
    return 0;
}

std::string ValueName(const PlatformWChar* name)
{
    if (name == nullptr)
        return std::string();
    size_t length = 0;
    while (name[length] != 0)
        ++length;
    return Utf8(name, length);
}

// The index of the value named name (without regard to case), or values.size().
size_t FindValue(const std::vector<Value>& values, const std::string& name)
{
    const std::string wanted = Lowered(name);
    for (size_t i = 0; i < values.size(); ++i) {
        if (Lowered(values[i].name) == wanted)
            return i;
    }
    return values.size();
}

// A key open for writing whose folder is still writable.
uint32_t CheckWritable(const NativeKey* key)
{
    if (!key->writable || IsReadOnly(key->folder))
        return ERROR_ACCESS_DENIED;
    return 0;
}

uint32_t RemoveTree(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            if (IsFolder(child)) {
                if (const uint32_t error = RemoveTree(child)) {
                    closedir(dir);
                    return error;
                }
            } else if (unlink(child.c_str()) != 0) {
                closedir(dir);
                return ErrorFromErrno(errno);
            }
        }
        closedir(dir);
    }
    return rmdir(path.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
}

// Whether any folder of the tree at path is read-only (then nothing of it is deleted).
bool TreeHasReadOnlyFolder(const std::string& path)
{
    if (IsReadOnly(path))
        return true;
    bool found = false;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && IsFolder(path + "/" + name) &&
                TreeHasReadOnlyFolder(path + "/" + name)) {
                found = true;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

}  // namespace

uint32_t PlatformBackend_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                                    PlatformRegistryAccess access, PlatformRegKey* key)
{
    *key = nullptr;
    const bool write = access == PlatformRegistryAccess::Write;
    std::string folder = RootFolder();
    // The root folder itself (and the folders above it) are made as a file system would.
    if (write)
        MakeFolders(folder, 0755);
    const std::vector<std::string> names = Components(root, path);
    if (write) {
        const std::lock_guard<std::mutex> lock(g_writeLock);
        bool made = false;
        for (const std::string& name : names) {
            const std::string child = folder + "/" + name;
            made = made || !IsFolder(child);
            const uint32_t error = MakeFolder(folder, child);
            // A key that now exists where it did not is a change a watch must see.
            if (made)
                CountWrite();
            if (error != 0)
                return error;
            folder = child;
        }
        if (IsReadOnly(folder))
            return ERROR_ACCESS_DENIED;
    } else {
        // The key's folder exists only when every folder above it does: one look suffices.
        for (const std::string& name : names)
            folder += "/" + name;
        if (!IsFolder(folder))
            return ERROR_FILE_NOT_FOUND;
    }
    auto* opened = new (std::nothrow) NativeKey{folder, write, false, {}};
    if (opened == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *key = opened;
    return 0;
}

void Platform_RegCloseKey(PlatformRegKey key) { delete static_cast<NativeKey*>(key); }

uint32_t Platform_RegQueryValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType* type,
                                void* data, uint32_t* size)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (size == nullptr && data != nullptr)
        return ERROR_INVALID_PARAMETER;
    auto* native = static_cast<NativeKey*>(key);
    std::vector<Value> fresh;
    if (native->writable || !native->valuesRead) {
        if (const uint32_t error = ReadValues(native->folder, &fresh))
            return error;
        if (!native->writable) {
            native->values = std::move(fresh);
            native->valuesRead = true;
        }
    }
    const std::vector<Value>& values = native->writable ? fresh : native->values;
    const size_t index = FindValue(values, ValueName(name));
    if (index == values.size())
        return ERROR_FILE_NOT_FOUND;
    const Value& value = values[index];
    if (type != nullptr)
        *type = static_cast<PlatformRegType>(value.type);
    if (size == nullptr)
        return 0;
    const auto needed = static_cast<uint32_t>(value.data.size());
    const uint32_t capacity = *size;
    *size = needed;
    if (data == nullptr)
        return 0;
    if (capacity < needed)
        return ERROR_MORE_DATA;
    if (needed > 0)
        std::memcpy(data, value.data.data(), needed);
    return 0;
}

uint32_t Platform_RegQueryDword(PlatformRegKey key, const PlatformWChar* name, uint32_t* value)
{
    PlatformRegType type = PlatformRegType::None;
    uint32_t read = 0;
    uint32_t size = sizeof(read);
    const uint32_t error = Platform_RegQueryValue(key, name, &type, &read, &size);
    if (error == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (error != 0)
        return error;
    if (type != PlatformRegType::Dword || size != sizeof(read))
        return ERROR_INVALID_DATA;
    *value = read;
    return 0;
}

namespace {

// Reads the values of a writable key, lets edit change them, and writes them back, all under the
// write lock. edit returns an error to leave the key as it was.
template <class Edit>
uint32_t EditValues(PlatformRegKey key, Edit edit)
{
    const auto* native = static_cast<NativeKey*>(key);
    const std::lock_guard<std::mutex> lock(g_writeLock);
    if (const uint32_t error = CheckWritable(native))
        return error;
    std::vector<Value> values;
    if (const uint32_t error = ReadValues(native->folder, &values))
        return error;
    if (const uint32_t error = edit(values))
        return error;
    const uint32_t error = WriteValues(native->folder, values);
    if (error == 0)
        CountWrite();
    return error;
}

}  // namespace

uint32_t PlatformBackend_RegSetValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                              const void* data, uint32_t size)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (data == nullptr && size > 0)
        return ERROR_INVALID_PARAMETER;
    return EditValues(key, [&](std::vector<Value>& values) -> uint32_t {
        const std::string valueName = ValueName(name);
        const auto* bytes = static_cast<const uint8_t*>(data);
        Value value{static_cast<uint32_t>(type), valueName, std::vector<uint8_t>(bytes, bytes + size)};
        const size_t index = FindValue(values, valueName);
        if (index == values.size())
            values.push_back(std::move(value));
        else
            values[index] = std::move(value);
        return 0;
    });
}

uint32_t Platform_RegDeleteValue(PlatformRegKey key, const PlatformWChar* name)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    return EditValues(key, [&](std::vector<Value>& values) -> uint32_t {
        const size_t index = FindValue(values, ValueName(name));
        if (index == values.size())
            return ERROR_FILE_NOT_FOUND;
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
        return 0;
    });
}

uint32_t Platform_RegDeleteTree(PlatformRegistryRoot root, const PlatformWChar* path)
{
    const std::vector<std::string> names = Components(root, path);
    if (names.size() < 2)
        return ERROR_INVALID_PARAMETER;
    std::string parent = RootFolder();
    for (size_t i = 0; i + 1 < names.size(); ++i)
        parent += "/" + names[i];
    const std::string folder = parent + "/" + names.back();
    const std::lock_guard<std::mutex> lock(g_writeLock);
    if (!IsFolder(folder))
        return ERROR_FILE_NOT_FOUND;
    if (IsReadOnly(parent) || TreeHasReadOnlyFolder(folder))
        return ERROR_ACCESS_DENIED;
    const uint32_t error = RemoveTree(folder);
    CountWrite();  // even a tree removed only in part has changed
    return error;
}

// --- Change watches ---------------------------------------------------------------------------
//
// A watch keeps a descriptor of the counter file (opened with O_PATH: a look at the file needs
// no permission to read it) and, where the kernel grants one, an inotify watch on it. Its count
// is made of two parts: in its upper 32 bits the writes this process made (under any root) plus
// the watch's own epoch, in its lower 32 bits how far the counter has grown since the watch bound
// to it.
//
// With inotify, a call asks only whether any event is queued, through an epoll instance that
// holds the inotify instance (one epoll_wait that does not wait, and consumes nothing): every
// append, truncation, change of mode or link count (the file deleted or replaced) queues an
// event, and makes the epoll instance ready, before the writer's system call returns. A call
// that finds it ready drains the queue and moves the epoch on, so the count is new; the growth
// part stays 0. Without inotify (no instance to be had, or no permission to read the file), a
// call looks at the file's length and link count with fstat instead, and the growth part
// carries the length.
//
// The epoch grows by one whenever the watch binds again (to a new file, a new root, or the same
// file after it shrank or grew too far), at every drained event, when a look finds a hand edit,
// and at every call while there is no counter to use: a rebind therefore always gives a count
// larger than every earlier one, whatever the new counter's length. The parts are read under
// the watch's lock, which a rebind holds alone, so a count never pairs one binding's epoch with
// another's length.
//
// A trace line reads two sets of switches, one right after the other, each through a watch of its
// own. Between PlatformBackend_RegLineBegin and PlatformBackend_RegLineEnd the first call of the
// thread asks once, for every watch with inotify at the same time, which of them have an event
// queued: each watch's inotify instance is also held by one epoll instance of the process (the
// lines' epoll), and one epoll_wait that does not wait lists the ready ones. The later calls of
// the line take that answer instead of asking their own epoll instance. An event queued after the
// line's look is answered by the next line's look, as it would be had it come just after this
// line: a change completed before a line begins is still seen by every read of the line. A watch
// whose instance joined the lines' epoll after the look asks its own, and so does every watch of a
// forked child until its instances are made afresh (the lines' epoll of the parent is not its own).
//
// Every tenth of a second one call also looks at the files: the root named by the environment
// now, the counter file's identity at its path (device and inode: a counter that lost its name
// to another file and kept a link elsewhere is still linked), and the key's folder and values
// file (a hand edit).

namespace {

constexpr uint64_t kGrowthBits = 32;
constexpr off_t kGrowthLimit = off_t{1} << kGrowthBits;
constexpr int64_t kLookIntervalNs = 100'000'000;

struct FileLook {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
};

bool operator==(const FileLook& a, const FileLook& b)
{
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

FileLook Look(const std::string& path)
{
    FileLook look;
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0)
        return look;
    look.exists = true;
    look.device = info.st_dev;
    look.inode = info.st_ino;
    look.size = info.st_size;
    look.modified = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    look.changed = int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
    return look;
}

int64_t CoarseNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Forks that this process is the child of. A child shares its parent's inotify and epoll
// instances (an open file is shared, not copied, across fork): what one drains the other would
// never see, so a child's watch makes its own before it asks them anything.
std::atomic<uint64_t> g_forks{0};

// The lines' epoll: made by the first watch that gets an inotify instance, and closed when the
// last one that joined it is released (a library unloaded leaves no file behind). It belongs to
// the process that was never forked from one that has it (g_forks 0); every watch instance made
// there joins it, and g_lineJoins counts the joins once they are in place. The instances in it,
// under the lock.
std::mutex g_lineReadyLock;
std::atomic<int> g_lineReady{-1};
size_t g_lineMembers = 0;
std::atomic<uint64_t> g_lineJoins{0};
// Names each watch instance in the lines' epoll (never 0, never used twice).
std::atomic<uint64_t> g_lastInstanceName{0};

// This thread's trace line: whether one is in progress, whether its look is made, and what it
// found. A look that lists as many instances as it has room for counts every instance as ready.
constexpr int kLineLookRoom = 32;
struct LineLook {
    bool inLine = false;
    bool looked = false;
    bool usable = false;
    bool full = false;
    uint64_t joinsBefore = 0;
    int readyCount = 0;
    uint64_t ready[kLineLookRoom] = {};
};
thread_local LineLook t_line;

struct NativeWatch {
    PlatformRegistryRoot root;
    std::u16string path;
    std::atomic<int64_t> nextLook{0};
    std::atomic<bool> looking{false};  // one call at a time looks at the files
    // Shared by the calls that count, held alone by one that binds or looks at the files.
    std::shared_mutex lock;
    uint64_t epoch = 0;
    int counter = -1;  // the counter file (O_PATH), or -1 when the root has none to use
    int events = -1;   // the watch's inotify instance, or -1 when it has none
    int ready = -1;    // an epoll instance that holds events, ready while any is queued
    uint64_t forks = 0;  // g_forks when events was made
    int eventsWatch = -1;  // the instance's watch on the counter file, or -1 (then fstat)
    uint64_t instanceName = 0;  // the instance's name in the lines' epoll, 0 when it is not in it
    uint64_t joined = 0;        // g_lineJoins once the instance was in the lines' epoll
    dev_t device = 0;
    ino_t inode = 0;
    off_t base = 0;  // the counter's length when the watch bound to it
    std::string boundRoot;
    FileLook keyFolder;
    FileLook valuesFile;
};

std::string KeyFolder(const std::string& root, PlatformRegistryRoot registryRoot, const PlatformWChar* path)
{
    std::string folder = root;
    for (const std::string& name : Components(registryRoot, path))
        folder += "/" + name;
    return folder;
}

uint64_t Upper(const NativeWatch* watch)
{
    return (g_localWrites.load(std::memory_order_acquire) + watch->epoch) << kGrowthBits;
}

// Puts the watch's new instance into the lines' epoll (making that at the first instance), when
// this process made it. Under the watch's lock, alone.
void JoinTheLines(NativeWatch* watch)
{
    watch->instanceName = 0;
    const std::lock_guard<std::mutex> lock(g_lineReadyLock);
    if (watch->forks != 0)
        return;
    int lines = g_lineReady.load(std::memory_order_relaxed);
    if (lines < 0) {
        lines = epoll_create1(EPOLL_CLOEXEC);
        g_lineReady.store(lines, std::memory_order_release);
    }
    if (lines < 0)
        return;
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = g_lastInstanceName.fetch_add(1, std::memory_order_relaxed) + 1;
    if (epoll_ctl(lines, EPOLL_CTL_ADD, watch->events, &interest) != 0)
        return;
    ++g_lineMembers;
    watch->instanceName = interest.data.u64;
    watch->joined = g_lineJoins.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Takes the watch's instance out of the lines' epoll, before the instance is closed. A forked
// child leaves the epoll's list alone (it is its parent's too) and only closes its copy with the
// last instance. Under the watch's lock, alone, or with no call on the watch running.
void LeaveTheLines(NativeWatch* watch)
{
    if (watch->instanceName == 0)
        return;
    watch->instanceName = 0;
    const std::lock_guard<std::mutex> lock(g_lineReadyLock);
    const int lines = g_lineReady.load(std::memory_order_relaxed);
    if (lines < 0)
        return;
    if (g_forks.load(std::memory_order_relaxed) == 0)
        epoll_ctl(lines, EPOLL_CTL_DEL, watch->events, nullptr);
    if (--g_lineMembers == 0) {
        g_lineReady.store(-1, std::memory_order_release);
        close(lines);
    }
}

// What this thread's line found for the watch's instance: true with *queued set when the line's
// look covers it, false when the watch must ask its own epoll instance. The look is made at the
// first call of the line.
bool LineAnswer(const NativeWatch* watch, bool* queued)
{
    LineLook& line = t_line;
    if (!line.inLine || watch->instanceName == 0)
        return false;
    if (!line.looked) {
        line.looked = true;
        line.usable = false;
        const int lines = g_lineReady.load(std::memory_order_acquire);
        if (lines < 0 || g_forks.load(std::memory_order_relaxed) != 0)
            return false;
        line.joinsBefore = g_lineJoins.load(std::memory_order_acquire);
        epoll_event ready[kLineLookRoom];
        const int found = epoll_wait(lines, ready, kLineLookRoom, 0);
        if (found < 0)
            return false;
        line.usable = true;
        line.full = found == kLineLookRoom;
        line.readyCount = found;
        for (int i = 0; i < found; ++i)
            line.ready[i] = ready[i].data.u64;
    }
    if (!line.usable || watch->joined > line.joinsBefore)
        return false;
    *queued = line.full;
    for (int i = 0; i < line.readyCount && !*queued; ++i)
        *queued = line.ready[i] == watch->instanceName;
    return true;
}

// The count now, or false when the watch has no counter, or an event is queued, or the file is
// no longer linked, or has shrunk or grown too far since the watch bound to it. fromTheLine lets
// the call take the answer of this thread's trace line. Under the lock, shared or alone.
bool CountNow(const NativeWatch* watch, uint64_t* count, bool fromTheLine = false)
{
    if (watch->counter < 0)
        return false;
    if (watch->eventsWatch >= 0) {
        if (watch->forks != g_forks.load(std::memory_order_relaxed))
            return false;
        bool queued = false;
        if (!fromTheLine || !LineAnswer(watch, &queued)) {
            epoll_event event{};
            queued = epoll_wait(watch->ready, &event, 1, 0) != 0;
        }
        if (queued)
            return false;
        *count = Upper(watch);
        return true;
    }
    struct stat info{};
    if (fstat(watch->counter, &info) != 0 || info.st_nlink == 0 || info.st_size < watch->base ||
        info.st_size - watch->base >= kGrowthLimit)
        return false;
    *count = Upper(watch) | static_cast<uint64_t>(info.st_size - watch->base);
    return true;
}

// Reads every queued event. Under the lock, alone.
void DrainEvents(NativeWatch* watch)
{
    if (watch->events < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(watch->events, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
    }
}

// Whether the counter the watch is bound to is still a linked regular file.
bool StillLinked(const NativeWatch* watch)
{
    struct stat info{};
    return watch->counter >= 0 && fstat(watch->counter, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 0;
}

// A test's fault control: EAPPWD_FAIL_INOTIFY=1 makes the watches do without inotify, as they do
// where the kernel grants no instance.
bool InotifyRefused()
{
    static const bool refused = [] {
        const char* setting = std::getenv("EAPPWD_FAIL_INOTIFY");
        return setting != nullptr && std::strcmp(setting, "1") == 0;
    }();
    return refused;
}

// An inotify instance, and in *ready an epoll instance that holds it: asking epoll whether the
// instance has an event queued costs one bare system call, less than asking the instance itself
// (FIONREAD). -1 when either cannot be had.
int MakeEvents(int* ready)
{
    static const int counted = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    static_cast<void>(counted);
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0)
        return -1;
    *ready = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    if (*ready >= 0 && epoll_ctl(*ready, EPOLL_CTL_ADD, events, &interest) == 0)
        return events;
    if (*ready >= 0)
        close(*ready);
    *ready = -1;
    close(events);
    return -1;
}

// Opens the counter file of root for looking at, making it when it is missing; -1 when it
// cannot be opened or is not a regular file.
int OpenCounter(const std::string& root)
{
    const std::string path = CounterPath(root);
    int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (made >= 0)
            close(made);
        fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat info{};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Binds the watch to the counter of the root the environment names now, and notes the key's
// files as they are. Under the lock, alone.
void Bind(NativeWatch* watch)
{
    ++watch->epoch;
    if (watch->events >= 0 && watch->forks != g_forks.load(std::memory_order_relaxed)) {
        // The parent's instances: its watch and its events are left alone.
        LeaveTheLines(watch);
        close(watch->ready);
        close(watch->events);
        watch->events = -1;
        watch->ready = -1;
        watch->eventsWatch = -1;
    }
    if (watch->eventsWatch >= 0)
        inotify_rm_watch(watch->events, watch->eventsWatch);
    watch->eventsWatch = -1;
    if (watch->counter >= 0)
        close(watch->counter);
    watch->boundRoot = RootFolder();
    watch->counter = OpenCounter(watch->boundRoot);
    struct stat info{};
    if (watch->counter >= 0 && fstat(watch->counter, &info) == 0) {
        watch->device = info.st_dev;
        watch->inode = info.st_ino;
        watch->base = info.st_size;
        if (watch->events < 0 && !InotifyRefused()) {
            watch->forks = g_forks.load(std::memory_order_relaxed);
            watch->events = MakeEvents(&watch->ready);
            if (watch->events >= 0)
                JoinTheLines(watch);
        }
        // Through the descriptor, so that the watch is on the very file it names even when the
        // name has moved on meanwhile.
        const std::string opened = "/proc/self/fd/" + std::to_string(watch->counter);
        if (watch->events >= 0)
            watch->eventsWatch = inotify_add_watch(watch->events, opened.c_str(),
                                                   IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    }
    // What was queued about the file the watch left is answered by the new epoch.
    DrainEvents(watch);
    const std::string keyFolder = KeyFolder(watch->boundRoot, watch->root, watch->path.c_str());
    watch->keyFolder = Look(keyFolder);
    watch->valuesFile = Look(keyFolder + "/" + kValuesFile);
}

// Under the lock, alone.
void LookAtTheFiles(NativeWatch* watch)
{
    const std::string root = RootFolder();
    if (root != watch->boundRoot) {
        Bind(watch);
        return;
    }
    if (watch->counter >= 0) {
        const FileLook counterFile = Look(CounterPath(root));
        if (!counterFile.exists || counterFile.device != watch->device || counterFile.inode != watch->inode) {
            Bind(watch);
            return;
        }
    }
    const std::string keyFolder = KeyFolder(root, watch->root, watch->path.c_str());
    const FileLook folder = Look(keyFolder);
    const FileLook values = Look(keyFolder + "/" + kValuesFile);
    if (!(folder == watch->keyFolder) || !(values == watch->valuesFile)) {
        ++watch->epoch;
        watch->keyFolder = folder;
        watch->valuesFile = values;
    }
}

}  // namespace

void* PlatformBackend_RegWatchKey(PlatformRegistryRoot root, const PlatformWChar* path)
{
    auto* watch = new (std::nothrow) NativeWatch;
    if (watch == nullptr)
        return nullptr;
    watch->root = root;
    if (path != nullptr)
        watch->path = path;
    Bind(watch);
    watch->nextLook.store(CoarseNow() + kLookIntervalNs, std::memory_order_relaxed);
    return watch;
}

void PlatformBackend_RegWatchRelease(void* opaque)
{
    auto* watch = static_cast<NativeWatch*>(opaque);
    if (watch == nullptr)
        return;
    // Closing the instances ends their watch; a forked child's close leaves its parent's alone.
    LeaveTheLines(watch);
    for (const int fd : {watch->counter, watch->events, watch->ready}) {
        if (fd >= 0)
            close(fd);
    }
    delete watch;
}

uint64_t PlatformBackend_RegWatchCount(void* opaque)
{
    auto* watch = static_cast<NativeWatch*>(opaque);
    const int64_t now = CoarseNow();
    if (now >= watch->nextLook.load(std::memory_order_relaxed) &&
        !watch->looking.exchange(true, std::memory_order_acquire)) {
        {
            const std::unique_lock<std::shared_mutex> alone(watch->lock);
            LookAtTheFiles(watch);
        }
        watch->nextLook.store(now + kLookIntervalNs, std::memory_order_relaxed);
        watch->looking.store(false, std::memory_order_release);
    }
    uint64_t count = 0;
    {
        const std::shared_lock<std::shared_mutex> shared(watch->lock);
        if (CountNow(watch, &count, true))
            return count;
    }
    // An event, or no counter to use: drain the events and bind again when the file is gone
    // (another call may have done either meanwhile). The new epoch is this call's count, larger
    // than any before, also when there is still no counter.
    const std::unique_lock<std::shared_mutex> alone(watch->lock);
    if (CountNow(watch, &count))
        return count;
    if (watch->events >= 0 && watch->forks != g_forks.load(std::memory_order_relaxed)) {
        Bind(watch);
    } else {
        DrainEvents(watch);
        // An event on a counter still in place only moves the epoch on.
        if (watch->eventsWatch >= 0 && StillLinked(watch))
            ++watch->epoch;
        else
            Bind(watch);
    }
    if (watch->eventsWatch < 0 && CountNow(watch, &count))
        return count;
    return Upper(watch);
}

void PlatformBackend_RegLineBegin()
{
    t_line.inLine = true;
    t_line.looked = false;
}

void PlatformBackend_RegLineEnd() { t_line.inLine = false; }
