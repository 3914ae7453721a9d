// What the two calculators' scanners share: the input (a stream or a
// buffer, with as many bytes of lookahead as a number needs), blanks,
// numbers, and the end of the input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

class CalcInput {
public:
    explicit CalcInput(FILE *f) : file_(f) {}
    CalcInput(const unsigned char *data, size_t size) : data_(data), size_(size) {}

    // The next byte (0..255), or EOF.
    int get() {
        if (!ahead_.empty()) {
            int c = ahead_.front();
            ahead_.pop_front();
            return c;
        }
        return fetch();
    }
    // The byte n places ahead, without taking it. Looking ahead never goes
    // past the byte that ends a number, so it never waits on a line not yet
    // typed.
    int peek(size_t n = 0) {
        while (ahead_.size() <= n) {
            int c = fetch();
            ahead_.push_back(c);
            if (c == EOF) break;
        }
        return n < ahead_.size() ? ahead_[n] : EOF;
    }

private:
    int fetch() {
        if (file_) return std::getc(file_);
        return pos_ < size_ ? data_[pos_++] : EOF;
    }

    FILE *file_ = nullptr;
    const unsigned char *data_ = nullptr;
    size_t size_ = 0, pos_ = 0;
    std::deque<int> ahead_;
};

class CalcScanner {
public:
    explicit CalcScanner(CalcInput &in) : in_(in) {}

    // Skips blanks (spaces, tabs and carriage returns, so that CR LF ends a
    // line like LF) and takes the first byte of the next token. At the end
    // of the input it answers a last line that lacks its newline with one,
    // then gives EOF.
    int start() {
        int c;
        do c = in_.get();
        while (c == ' ' || c == '\t' || c == '\r');
        if (c == EOF) {
            if (!line_open_) return EOF;
            c = '\n';
        }
        line_open_ = c != '\n';
        return c;
    }

    static bool is_digit(int c) { return c >= '0' && c <= '9'; }
    static bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // A digit starts a number, and so does a "." before a digit; a "." on its
    // own is a token of its own, which no rule accepts.
    bool starts_number(int c) { return is_digit(c) || (c == '.' && is_digit(in_.peek())); }

    // The number that c starts, as "%lf" reads it: decimal digits with an
    // optional fraction and exponent, or a hexadecimal 0x form with an
    // optional binary exponent.
    double number(int c) {
        std::string text(1, static_cast<char>(c));
        bool hex = false;
        if (c == '0' && (in_.peek() == 'x' || in_.peek() == 'X')) {
            int a = in_.peek(1);
            hex = is_xdigit(a) || (a == '.' && is_xdigit(in_.peek(2)));
            if (hex) text += static_cast<char>(in_.get());
        }
        auto digit = [hex](int d) { return hex ? is_xdigit(d) : is_digit(d); };
        auto take_digits = [&] {
            while (digit(in_.peek())) text += static_cast<char>(in_.get());
        };
        if (c != '.') {
            take_digits();
            if (in_.peek() == '.') text += static_cast<char>(in_.get());
        }
        take_digits();
        int e = in_.peek();
        if (hex ? (e == 'p' || e == 'P') : (e == 'e' || e == 'E')) {
            size_t k = (in_.peek(1) == '+' || in_.peek(1) == '-') ? 2 : 1;
            if (is_digit(in_.peek(k))) {
                for (size_t i = 0; i < k; i++) text += static_cast<char>(in_.get());
                while (is_digit(in_.peek())) text += static_cast<char>(in_.get());
            }
        }
        return std::strtod(text.c_str(), nullptr);
    }

    CalcInput &input() { return in_; }

private:
    static bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    CalcInput &in_;
    bool line_open_ = false;
};
