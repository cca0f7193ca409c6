#include "vn_errors.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace vn_errors {

std::string className(const std::exception& error) {
    if (auto* own = dynamic_cast<const Evn_error*>(&error))
        return own->className();
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string describe(const std::exception& error) {
    return std::string(error.what()) + " (" + className(error) + ")";
}

} // namespace vn_errors
