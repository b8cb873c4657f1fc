/*
 * The ownership machinery of the typed views over core objects. A view holds
 * the core object's handle and an owner flag; ending an owning view calls the
 * family's free (or release) function once, ending a borrowing view leaves
 * the object alone. Views are move-only: moving hands the duty to free over
 * to the new view and leaves the old one empty, so an owning view can never
 * be copied into two that both free the object.
 *
 *   using SettingsHandle = quor::views::Owned<OruSettings, &OruSettings_Free>;
 *   SettingsHandle owned(OruSettings_New(nullptr), true);   // frees at end
 *   SettingsHandle borrowed(pointer, false);                // never frees
 *
 * No locking: a view belongs to one holder at a time.
 */
#pragma once

#include <utility>

namespace quor::views
{

template <typename T, void (*Free)(T*)> class Owned
{
public:
    Owned() = default;
    Owned(T* handle, bool owner) : handle_(handle), owner_(owner) {}

    Owned(Owned&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), owner_(std::exchange(other.owner_, false))
    {
    }
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            owner_ = std::exchange(other.owner_, false);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const { return handle_; }
    bool owner() const { return owner_; }

    /* Gives the handle up without freeing it: the caller (or the core object
     * it was handed to) holds it from now on. */
    T* release()
    {
        owner_ = false;
        return std::exchange(handle_, nullptr);
    }

    /* Frees an owned object now and leaves the view empty. */
    void reset()
    {
        T* handle = std::exchange(handle_, nullptr);
        if (handle && std::exchange(owner_, false))
            Free(handle);
        owner_ = false;
    }

private:
    T* handle_ = nullptr;
    bool owner_ = false;
};

} // namespace quor::views
