#include <cstdlib>

#include "tests/session/conversation.h"

namespace session {

MethodEntryPoints LibraryUnderTest()
{
    PrepareProcessEnvironment();
    const char* env = std::getenv("EAPPWD_LIBRARY");
    const std::string path = env != nullptr && *env != '\0' ? env : EAPPWD_LIBRARY_PATH;
    std::string error;
    const std::optional<MethodEntryPoints> entry = LoadMethodLibrary(path, &error);
    if (!entry) {
        ADD_FAILURE() << "cannot load " << path << ": " << error;
        return {};
    }
    return *entry;
}

}  // namespace session
