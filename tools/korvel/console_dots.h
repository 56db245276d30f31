// The waiting text on the console: the base text and ".", ".." or "..." on
// one line, rewritten in place with a carriage return.
#pragma once

#include <windows.h>

#include <string>

namespace korvel {

class ConsoleDots {
public:
    explicit ConsoleDots(std::wstring baseText);
    ~ConsoleDots();  // ends the line if one was shown
    ConsoleDots(const ConsoleDots&) = delete;
    ConsoleDots& operator=(const ConsoleDots&) = delete;

    // Shows the base text followed by `count` dots (1 to 3).
    void Show(int count);
    // Ends the line, so that what is printed next starts on a line of its own.
    void Finish();

private:
    void Write(const std::wstring& text);

    std::wstring base_;
    HANDLE output_;
    bool console_;  // standard output is a console, which takes any text
    bool shown_ = false;
};

}  // namespace korvel
