/*
 * Implements formatting, matching, trimming and file transfer for a byte string, and a list of
 * such strings that can be loaded from lines or comma-separated text. Formatting funnels into
 * AddVprintf, and the case-insensitive searches go through IndexI. File methods open a local
 * KcFile for the length of one call. Failures come back as false, -1, npos or null, and each
 * method differs in what it leaves in the text or list then.
 */
#include "obrin_log_serial/common/KcAString.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "obrin_log_serial/common/KcFile.h"

template <>
const KcAString KcStringListT<KcAString>::m_indexError = "KcStringList index error.";

int KcAString::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Vprintf(format, args);
    va_end(args);
    return result;
}

int KcAString::AddPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = AddVprintf(format, args);
    va_end(args);
    return result;
}

// The old text goes first, so it is lost even when formatting fails, and no argument may point
// into this string.
int KcAString::Vprintf(const char* format, va_list args) {
    clear();
    return AddVprintf(format, args);
}

int KcAString::AddVprintf(const char* format, va_list args) {
    if (format == nullptr) {
        return -1;
    }
    // Formatting consumes a va_list, so the measuring pass and the writing pass each work on their
    // own copy.
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return -1;
    }
    size_t old_size = size();
    // One extra byte makes room for the terminator vsnprintf writes, and the final resize removes
    // it. Appending "123" to "ab" grows the text to 6 bytes, then trims it to 5.
    resize(old_size + static_cast<size_t>(length) + 1);
    va_list write;
    va_copy(write, args);
    vsnprintf(data() + old_size, static_cast<size_t>(length) + 1, format, write);
    va_end(write);
    resize(old_size + static_cast<size_t>(length));
    return length;
}

// On success rest points into this string's own buffer, so it is valid only until the text
// changes. On failure it is not touched.
bool KcAString::StartsWith(const char* prefix, const char** rest) const {
    if (prefix == nullptr) {
        return false;
    }
    size_t length = strlen(prefix);
    if (compare(0, length, prefix) != 0 || size() < length) {
        return false;
    }
    if (rest != nullptr) {
        *rest = c_str() + length;
    }
    return true;
}

bool KcAString::StartsWith(const char* prefix, KcAString& rest) const {
    const char* tail = nullptr;
    if (!StartsWith(prefix, &tail)) {
        return false;
    }
    rest = tail;
    return true;
}

bool KcAString::EndsWith(const char* suffix, KcAString* head) const {
    if (suffix == nullptr) {
        return false;
    }
    size_t length = strlen(suffix);
    if (size() < length || compare(size() - length, length, suffix) != 0) {
        return false;
    }
    if (head != nullptr) {
        *head = substr(0, size() - length);
    }
    return true;
}

void KcAString::ToUpper() {
    for (char& c : *this) {
        // The cast matters for bytes above 0x7f: toupper is undefined for negative values other
        // than EOF.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
}

void KcAString::ToLower() {
    for (char& c : *this) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
}

size_t KcAString::Replace(const char* search, const char* replacement) {
    // An empty search text would match at every position, so it is refused. A null replacement
    // deletes the matches.
    if (search == nullptr || *search == '\0') {
        return 0;
    }
    const size_t search_length = strlen(search);
    const std::string with = replacement != nullptr ? replacement : "";
    size_t count = 0;
    size_t position = find(search, 0, search_length);
    while (position != npos) {
        replace(position, search_length, with);
        ++count;
        // The search resumes after the inserted text, so a replacement that contains the search
        // text is not replaced again. With "," to ",,", "a,b,c" becomes "a,,b,,c" and the result
        // is 2.
        position = find(search, position + with.size(), search_length);
    }
    return count;
}

// Both sides are upper-cased in copies. The conversion is byte for byte, so an index in the copy
// is also valid in the original.
size_t KcAString::IndexI(const char* text, size_t start) const {
    if (text == nullptr || start > size()) {
        return npos;
    }
    KcAString haystack(*this);
    KcAString needle(text);
    haystack.ToUpper();
    needle.ToUpper();
    return haystack.find(needle, start);
}

const char* KcAString::FindI(const char* text, size_t start) const {
    size_t index = IndexI(text, start);
    return index == npos ? nullptr : c_str() + index;
}

void KcAString::Trim() {
    size_t first = find_first_not_of(kWhiteSpace);
    // Text made up only of white space has no first character to keep and becomes empty.
    if (first == npos) {
        clear();
        return;
    }
    size_t last = find_last_not_of(kWhiteSpace);
    *this = substr(first, last - first + 1);
}

void KcAString::RemoveQuotes(bool trim) {
    if (trim) {
        Trim();
    }
    // Single quotes are tried before double quotes, at most one pair each. Double quotes inside
    // single ones both go, while single quotes inside double ones stay. The size test keeps a lone
    // quote character from counting as a pair.
    for (char quote : {'\'', '"'}) {
        if (size() >= 2 && front() == quote && back() == quote) {
            *this = substr(1, size() - 2);
        }
    }
}

// Either output may be null. Both are cleared before the search, so they are empty on a false
// result, and neither may be this string itself. "a=b=c" yields "a=b" and "c".
bool KcAString::GetNameAndValue(KcAString* name, KcAString* value, bool unquote) const {
    if (name != nullptr) {
        name->clear();
    }
    if (value != nullptr) {
        value->clear();
    }
    size_t equals = rfind('=');
    if (equals == npos) {
        return false;
    }
    if (name != nullptr) {
        *name = substr(0, equals);
        name->Trim();
    }
    if (value != nullptr) {
        *value = substr(equals + 1);
        value->Trim();
        if (unquote) {
            // Trimming is already done, and not repeating it preserves spaces inside the quotes.
            value->RemoveQuotes(false);
        }
    }
    return true;
}

bool KcAString::LoadFromFile(const char* path) {
    KcFile file;
    if (!file.Open(path, "rb")) {
        return false;
    }
    // Clearing only after a successful open keeps the old text when the file cannot be opened.
    clear();
    char buffer[4096];
    for (;;) {
        size_t n = file.Read(buffer, sizeof(buffer));
        append(buffer, n);
        // A short read means end of file or an error; IsError tells them apart at the end. After
        // an error the part read so far stays in the text.
        if (n < sizeof(buffer)) {
            break;
        }
    }
    return !file.IsError();
}

bool KcAString::SaveToFile(const char* path) const {
    KcFile file;
    if (!file.Open(path, "wb")) {
        return false;
    }
    return file.Write(data(), size()) == size() && file.Flush();
}

bool KcAStringList::LoadFromFile(const char* path) {
    Clear();
    return AppendFromFile(path);
}

bool KcAStringList::AppendFromFile(const char* path) {
    KcFile file;
    if (!file.Open(path, "rb")) {
        // A failed open replaces the whole list, earlier entries included, with this one message.
        // Callers need the return value to tell it from file content. The later failures leave the
        // list as it was.
        Clear();
        Add("Could not open file");
        return false;
    }
    uint64_t size = 0;
    if (!file.GetSize(size)) {
        return false;
    }
    std::string content(size, '\0');
    if (size > 0 && file.Read(content.data(), size) != size) {
        return false;
    }
    size_t start = 0;
    size_t i = 0;
    while (i < content.size()) {
        char c = content[i];
        // CR, LF and CR LF each end one line, and blank lines become empty entries: "a\r\n\nb"
        // gives "a", "" and "b".
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        Add(KcAString(content.substr(start, i - start)));
        ++i;
        if (c == '\r' && i < content.size() && content[i] == '\n') {
            ++i;
        }
        start = i;
    }
    // Picks up a last line without a line end. A file that does end in one gets no extra empty
    // entry.
    if (start < content.size()) {
        Add(KcAString(content.substr(start)));
    }
    return true;
}

bool KcAStringList::WriteToFile(const char* path, const char* mode) const {
    KcFile file;
    if (!file.Open(path, mode)) {
        return false;
    }
    bool ok = true;
    for (const auto& item : m_items) {
        // After the first failed write the remaining ones are skipped, but Flush below still runs
        // because it stands first in the return expression.
        ok = ok && file.Write(item->data(), item->size()) == item->size();
        ok = ok && file.Write("\n", 1) == 1;
    }
    return file.Flush() && ok;
}

bool KcAStringList::SaveToFile(const char* path) const {
    return WriteToFile(path, "wt");
}

bool KcAStringList::AppendToFile(const char* path) const {
    return WriteToFile(path, "at");
}

// To find the next match, call again with the returned index plus one. Without a match rest keeps
// its value.
size_t KcAStringList::StartsWith(const char* prefix, KcAString* rest, size_t start) const {
    for (size_t i = start; i < m_items.size(); ++i) {
        const char* tail = nullptr;
        if (m_items[i]->StartsWith(prefix, &tail)) {
            if (rest != nullptr) {
                *rest = tail;
            }
            return i;
        }
    }
    return npos;
}

void KcAStringList::SetDelimited(const char* text) {
    // The list is emptied before text is copied, so text must not point into one of its entries.
    Clear();
    std::string all = text != nullptr ? text : "";
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) {
            // The piece after the last comma is added even when empty: "a,,b" gives three entries,
            // "a," gives two, and null or empty text gives one empty entry.
            Add(KcAString(all.substr(start)));
            return;
        }
        Add(KcAString(all.substr(start, comma - start)));
        start = comma + 1;
    }
}

void KcAStringList::RemoveEmptyLines() {
    // Entries holding only white space are kept, since the test is for zero length.
    std::erase_if(m_items, [](const std::unique_ptr<KcAString>& item) { return item->empty(); });
}
