// Messages to Objective-C objects through the runtime's C functions alone, so that the same source
// builds against Apple's runtime and against GCC's (which has no objc_msgSend). A message is sent
// by calling the receiver's method implementation through a function pointer of the method's exact
// type, which also passes and returns structs correctly on every ABI.
#pragma once

#include <objc/runtime.h>

#include <type_traits>

namespace objc {

// The geometry types of the messages the plug-in sends (CGFloat is a double on 64-bit systems).
struct CGPoint {
    double x, y;
};
struct CGSize {
    double width, height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

// The runtime's type encodings of these, as the compiler would write them.
inline constexpr char rect_encoding[] = "{CGRect={CGPoint=dd}{CGSize=dd}}";

// BOOL is a bool on Apple's arm64, a signed char on Apple's x86-64 and an unsigned char in GCC's
// runtime; each has its own encoding.
constexpr char bool_encoding() {
    static_assert(std::is_same<BOOL, bool>::value || std::is_same<BOOL, signed char>::value ||
                      std::is_same<BOOL, char>::value || std::is_same<BOOL, unsigned char>::value,
                  "BOOL of an unknown type");
    return std::is_same<BOOL, bool>::value ? 'B' : std::is_same<BOOL, unsigned char>::value ? 'C' : 'c';
}

// The runtime's IMP type differs between runtimes (and Apple's build settings); going through a
// plain function pointer type makes every cast the same and keeps compilers from warning.
template <typename R, typename... A>
R (*as_function(IMP imp))
(id, SEL, A...) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(reinterpret_cast<void (*)()>(imp));
}
template <typename F>
IMP as_imp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

// Sends to `receiver` the message whose implementation `cls` has. Like a message to nil, one to
// nil does nothing and answers zero.
template <typename R, typename... A>
R send_as(Class cls, id receiver, SEL selector, A... args) {
    if (!receiver || !cls) return R();
    IMP imp = class_getMethodImplementation(cls, selector);
    if (!imp) return R();
    return as_function<R, A...>(imp)(receiver, selector, args...);
}

template <typename R, typename... A>
R send(id receiver, const char* selector, A... args) {
    if (!receiver) return R();
    return send_as<R, A...>(object_getClass(receiver), receiver, sel_registerName(selector), args...);
}

// A message to a class by name (nil, and so nothing, when the class does not exist).
template <typename R, typename... A>
R send_class(const char* class_name, const char* selector, A... args) {
    return send<R, A...>(reinterpret_cast<id>(objc_getClass(class_name)), selector, args...);
}

}  // namespace objc
