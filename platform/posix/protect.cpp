// Native per-user data protection: AES-256-GCM under a key that belongs to the user account.
//
// The key is 32 random bytes in the file "user.key" of $EAPPWD_PROTECTION_DIR (default
// ~/.eap-pwd/protection), made with mode 0600 on the first protection and refused when anyone
// but its owner may read it. A blob is
//
//   "EPP1" | uid (4 bytes, little-endian) | nonce (12) | ciphertext (as long as the data) | tag (16)
//
// with the first 8 bytes authenticated along with the ciphertext: another account (another uid
// or another key file) or a changed byte anywhere fails to unprotect with ERROR_INVALID_DATA.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix/folders.h"
#include "platform/raseap.h"

namespace {

constexpr uint8_t kMagic[4] = {'E', 'P', 'P', '1'};
constexpr size_t kHeaderBytes = 8;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kOverhead = kHeaderBytes + kNonceBytes + kTagBytes;

// Wipes the key when it goes out of scope, on every path.
struct Key {
    uint8_t bytes[kKeyBytes];
    ~Key()
    {
        volatile uint8_t* v = bytes;
        for (size_t i = 0; i < kKeyBytes; ++i)
            v[i] = 0;
    }
};

std::string KeyFolder()
{
    if (const char* dir = std::getenv("EAPPWD_PROTECTION_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.eap-pwd/protection";
}

bool ReadAll(int fd, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Makes the key file when there is none. The fresh key is written under a temporary name of
// its own (unique to this call, so that neither threads nor processes creating the key at the
// same moment collide) and linked into place, which happens at most once: whoever loses the
// race drops its key and reads the winner's, so every caller ends up with the same key.
// False only when the random source fails.
bool CreateKey(const std::string& folder, const std::string& path)
{
    MakeFolders(folder, 0700);
    uint8_t fresh[kKeyBytes];
    if (!Platform_OsRandom(fresh, sizeof(fresh)))
        return false;
    std::string temporary = path + ".XXXXXX";
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        std::memset(fresh, 0, sizeof(fresh));
        return true;
    }
    // The key leaves for its file, which the system guards; memcheck cannot follow it there.
    Platform_MarkPublic(fresh, sizeof(fresh));
    const bool written = fchmod(out, 0600) == 0 &&
                         write(out, fresh, sizeof(fresh)) == static_cast<ssize_t>(sizeof(fresh));
    close(out);
    std::memset(fresh, 0, sizeof(fresh));
    // EEXIST: another caller's key is in place, and that one is everyone's.
    if (written)
        (void)link(temporary.c_str(), path.c_str());
    unlink(temporary.c_str());
    return true;
}

// Reads the user's key; with create, makes it first when there is none.
uint32_t LoadKey(bool create, Key* key)
{
    const std::string folder = KeyFolder();
    const std::string path = folder + "/user.key";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (!create)
            return ERROR_INVALID_DATA;
        if (!CreateKey(folder, path))
            return ERROR_INVALID_DATA;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    struct stat info{};
    const bool private_ = fstat(fd, &info) == 0 && info.st_uid == getuid() && (info.st_mode & 077) == 0 &&
                          S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(kKeyBytes);
    const bool read = private_ && ReadAll(fd, key->bytes, kKeyBytes);
    close(fd);
    return read ? 0 : ERROR_ACCESS_DENIED;
}

void Header(uint8_t* header)
{
    const uint32_t uid = getuid();
    std::memcpy(header, kMagic, sizeof(kMagic));
    for (size_t i = 0; i < 4; ++i)
        header[4 + i] = static_cast<uint8_t>(uid >> (8 * i));
}

// AES-256-GCM over in[0, length) into out, with the header as associated data; the tag is
// written (encrypt) or checked (decrypt).
bool Seal(bool encrypt, const Key& key, const uint8_t* header, const uint8_t* nonce, const uint8_t* in,
          size_t length, uint8_t* out, uint8_t* tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return false;
    int produced = 0;
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
              EVP_CipherInit_ex(context, nullptr, nullptr, key.bytes, nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(context, nullptr, &produced, header, static_cast<int>(kHeaderBytes)) == 1 &&
              (length == 0 ||
               EVP_CipherUpdate(context, out, &produced, in, static_cast<int>(length)) == 1);
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    ok = ok && EVP_CipherFinal_ex(context, out + length, &produced) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

}  // namespace

uint32_t PlatformBackend_ProtectData(const uint8_t* data, uint32_t length, uint8_t** blob, uint32_t* blobLength)
{
    if (length > 0x7FFFFFFFu - kOverhead)
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (const uint32_t error = LoadKey(true, &key))
        return error;
    auto* out = static_cast<uint8_t*>(Platform_LocalAlloc(length + kOverhead));
    if (out == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    Header(out);
    uint8_t* nonce = out + kHeaderBytes;
    uint8_t* cipher = nonce + kNonceBytes;
    if (!Platform_OsRandom(nonce, kNonceBytes) ||
        !Seal(true, key, out, nonce, data, length, cipher, cipher + length)) {
        Platform_LocalFree(out);
        return ERROR_INVALID_DATA;
    }
    *blob = out;
    *blobLength = static_cast<uint32_t>(length + kOverhead);
    return 0;
}

uint32_t PlatformBackend_UnprotectData(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    uint8_t header[kHeaderBytes];
    Header(header);
    if (blob == nullptr || blobLength < kOverhead || std::memcmp(blob, header, kHeaderBytes) != 0)
        return ERROR_INVALID_DATA;
    Key key;
    if (LoadKey(false, &key) != 0)
        return ERROR_INVALID_DATA;
    const uint32_t plainLength = blobLength - static_cast<uint32_t>(kOverhead);
    // One byte more than the data, so that an empty result is still a block; the decryption's
    // final step writes nothing for GCM.
    auto* out = static_cast<uint8_t*>(Platform_LocalAlloc(plainLength + 1));
    if (out == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    const uint8_t* nonce = blob + kHeaderBytes;
    const uint8_t* cipher = nonce + kNonceBytes;
    uint8_t tag[kTagBytes];
    std::memcpy(tag, cipher + plainLength, kTagBytes);
    if (!Seal(false, key, blob, nonce, cipher, plainLength, out, tag)) {
        volatile uint8_t* v = out;
        for (uint32_t i = 0; i < plainLength; ++i)
            v[i] = 0;
        Platform_LocalFree(out);
        return ERROR_INVALID_DATA;
    }
    *data = out;
    *length = plainLength;
    return 0;
}
