// The owner of a pointer list that a host service hands out together with a reference on each
// element.
#pragma once

#include <utility>

#include "ZORFoundation.h"

// Holds a list received through an out-parameter (Receive). Giving it back (Reset, or the end of
// the holder) releases each non-null element, then deletes the list, as the services that hand such
// lists out require. Elements read through operator[] are borrowed from the list.
template <class T>
class MEKOwnedList {
 public:
  MEKOwnedList() = default;
  MEKOwnedList(const MEKOwnedList&) = delete;
  MEKOwnedList& operator=(const MEKOwnedList&) = delete;
  ~MEKOwnedList() { Reset(); }

  // Gives back what is held and returns the slot for the out-parameter.
  ZORListPtr<T>*& Receive() noexcept {
    Reset();
    return m_list;
  }
  explicit operator bool() const noexcept { return m_list != nullptr; }
  int Size() const { return m_list ? m_list->Size() : 0; }
  // Borrowed; the list reports a position out of range and gives null.
  T* operator[](int iPosition) const { return m_list ? (*m_list)[iPosition] : nullptr; }

  void Reset() noexcept {
    ZORListPtr<T>* list = std::exchange(m_list, nullptr);
    if (!list) return;
    for (int i = 1; i <= list->Size(); ++i)
      if (T* element = (*list)[i]) element->Release();
    delete list;
  }

 private:
  ZORListPtr<T>* m_list = nullptr;
};
