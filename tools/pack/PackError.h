#pragma once

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace tinysong::pack {

// A song that cannot be packed: bad input, a song the image format cannot hold, a bad
// configuration. The message is complete and meant for the user as it stands.
class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#if defined(TINYSONG_NO_CATCH)
// A build whose throws run no handler (WebAssembly here: the throw itself ends the pack, see
// web/src/PackerExports.cpp). The rewordings in force are a chain, innermost first, that the
// throw applies as the handlers would have: each one whose type is the thrown object's turns it
// into a PackError with its words.
struct ErrorRewording {
    const std::type_info& type;
    std::string (*reword)(const void* function, const void* thrown);
    const void* function;
    const ErrorRewording* outer;
};
extern const ErrorRewording* innermostErrorRewording;
#endif

// Runs work(); an E it throws becomes a PackError with the message reword(error), which
// puts the place before the thrower's words (a configuration's key, an instrument).
template <typename E, typename Work, typename Reword> decltype(auto) rewordErrors(Work&& work, const Reword& reword)
{
#if defined(TINYSONG_NO_CATCH)
    struct Scope {
        ErrorRewording link;
        explicit Scope(const Reword& r)
            : link{typeid(E),
                   [](const void* function, const void* thrown) -> std::string {
                       return (*static_cast<const Reword*>(function))(*static_cast<const E*>(thrown));
                   },
                   &r, innermostErrorRewording}
        {
            innermostErrorRewording = &link;
        }
        ~Scope() { innermostErrorRewording = link.outer; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    } scope(reword);
    return work();
#else
    try {
        return work();
    } catch (const E& error) {
        throw PackError(reword(error));
    }
#endif
}

// Warnings collected while packing; the tool prints them, the tests read them.
struct Diagnostics {
    std::vector<std::string> warnings;
    void warn(std::string message) { warnings.push_back(std::move(message)); }
};

} // namespace tinysong::pack
