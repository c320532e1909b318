#pragma once

#include <memory>
#include <utility>

namespace kit {

// Passed by scene and nib builders to the constructors of classes that act differently when
// they come from an interface file.
struct FromInterfaceFile {};

// The base of every kit object. Objects are made with kit::make and owned by shared_ptr: a
// superview owns its subviews, a controller its view. Back references (outlets, delegates,
// targets) are weak, and work posted for later captures weakSelf(), never `this`.
class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // A weak reference to this object as T; empty when the object is not owned by a shared_ptr
    // or is not a T.
    template <class T = Object>
    std::weak_ptr<T> weakSelf() {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }

    // A strong reference to this object as T, or null as weakSelf.
    template <class T = Object>
    std::shared_ptr<T> sharedSelf() {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }
};

template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace kit
