// A copy into a fixed-size array that can neither overrun it nor leave it
// unterminated.
#pragma once

#include <stddef.h>

// Copies at most N - 1 characters and always terminates: longer input is cut.
template <class Char, size_t N>
void CopyBounded(Char (&target)[N], const Char* source)
{
    size_t count = 0;
    for (; count + 1 < N && source[count] != 0; ++count)
        target[count] = source[count];
    target[count] = 0;
}

// The length of the text in a fixed-size array, never read past its end.
template <class Char, size_t N>
size_t BoundedLength(const Char (&text)[N])
{
    size_t count = 0;
    while (count < N && text[count] != 0)
        ++count;
    return count;
}
