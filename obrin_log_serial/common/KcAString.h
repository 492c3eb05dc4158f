#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The modem tools' text: an 8-bit byte string with the operations that option
// and file parsing need. No character set conversion is made anywhere.
class KcAString : public std::string {
public:
    static constexpr size_t npos = std::string::npos;
    // White space as the tools trim it: space, tab, form feed, vertical tab, CR, LF.
    static constexpr const char* kWhiteSpace = " \t\f\v\r\n";

    KcAString() = default;
    KcAString(const char* text) : std::string(text != nullptr ? text : "") {}
    KcAString(const std::string& text) : std::string(text) {}
    KcAString(std::string&& text) : std::string(std::move(text)) {}
    KcAString(const char* data, size_t length) : std::string(data, length) {}

    // printf-style formatting; the result is the formatted length (-1 on a bad format).
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int AddPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Vprintf(const char* format, va_list args);
    int AddVprintf(const char* format, va_list args);

    bool StartsWith(const char* prefix, const char** rest = nullptr) const;
    bool StartsWith(const char* prefix, KcAString& rest) const;
    bool EndsWith(const char* suffix, KcAString* head = nullptr) const;

    void ToUpper();
    void ToLower();

    // Replaces every occurrence from left to right; returns the number replaced.
    size_t Replace(const char* search, const char* replacement);

    size_t IndexI(const char* text, size_t start = 0) const;
    const char* FindI(const char* text, size_t start = 0) const;

    void Trim();
    void RemoveQuotes(bool trim);
    // Splits at the last "="; both parts trimmed. False without any "=".
    bool GetNameAndValue(KcAString* name, KcAString* value, bool unquote) const;

    bool LoadFromFile(const char* path);
    bool SaveToFile(const char* path) const;
};

// An ordered list of owned texts. Reading outside the list gives the shared
// m_indexError text instead of failing.
template <typename T>
class KcStringListT {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    static const T m_indexError;

    size_t Count() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const T& operator[](size_t index) const {
        return index < m_items.size() ? *m_items[index] : m_indexError;
    }
    T& At(size_t index) {
        // Writes outside the list go to a scratch text so that they change nothing shared.
        if (index < m_items.size()) {
            return *m_items[index];
        }
        m_scratch = m_indexError;
        return m_scratch;
    }
    void Add(const T& text) { m_items.push_back(std::make_unique<T>(text)); }
    bool Delete(size_t index) {
        if (index >= m_items.size()) {
            return false;
        }
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    void Clear() { m_items.clear(); }

protected:
    std::vector<std::unique_ptr<T>> m_items;
    T m_scratch;
};

// Defined once, in KcAString.cpp.
template <>
const KcAString KcStringListT<KcAString>::m_indexError;

class KcAStringList : public KcStringListT<KcAString> {
public:
    bool LoadFromFile(const char* path);
    bool AppendFromFile(const char* path);
    bool SaveToFile(const char* path) const;
    bool AppendToFile(const char* path) const;
    // Index of the first entry at or after `start` that begins with the prefix, or npos.
    size_t StartsWith(const char* prefix, KcAString* rest = nullptr, size_t start = 0) const;
    void SetDelimited(const char* text);
    void RemoveEmptyLines();

private:
    bool WriteToFile(const char* path, const char* mode) const;
};
