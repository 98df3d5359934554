// How the main process's tables empty a record they keep for the next in
// its place.
#pragma once

// By its clear(), which may keep its room, where it has one; else reset to
// a value-initialised T.
template <class T>
void empty_for_reuse(T& value) {
  if constexpr (requires { value.clear(); })
    value.clear();
  else
    value = T();
}
