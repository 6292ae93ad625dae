// Text pieces of the XML trace: attribute escaping, the file:// URI of the
// stylesheet, the paths, and CTextAppender, which builds record text with few
// appends; all independent of the process locale. Text in the trace is UTF-8.
// The number formats are in trace/TraceNumbers.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "trace/TraceNumbers.h"

// Appends `utf8` to `out` as the value of a double-quoted XML attribute:
// "&", "<", ">" and "\"" as entity references; tab, line feed, carriage return
// and the controls U+007F..U+009F as decimal character references; the other
// C0 controls, U+FFFE, U+FFFF, surrogates and malformed UTF-8 bytes (which XML
// cannot carry at all) are dropped. Text that needs none of this is copied in
// whole runs.
void AppendEscapedAttribute(std::string& out, std::string_view utf8);
std::string EscapeAttribute(std::string_view utf8);
// The same for UTF-16 text (a BSTR), written as UTF-8: exactly what
// AppendEscapedAttribute makes of the text's UTF-8 form (an unpaired surrogate
// is U+FFFD), without building that form first.
void AppendEscapedAttribute(std::string& out, std::u16string_view utf16);

// ISO-8859-1 narrow text (the driver's strings) as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);
// UTF-8 as ISO-8859-1 text; a character beyond it, or a malformed byte, is "?".
std::string Utf8ToLatin1(std::string_view utf8);

// "file://" and the absolute form of `path` (a relative path is taken from
// `currentDir`), every byte other than the unreserved URI characters and "/"
// percent-encoded ("%20" for a blank).
std::string MakeFileUri(std::string_view path, std::string_view currentDir);

// "dir/name": one "/" between them; the name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);
// The extension of the last path component, from its last "." on (dot
// included); empty when the component has no ".".
std::string_view PathExtension(std::string_view path);
bool IsAbsolutePath(std::string_view path);

// Appends many small pieces to `out` with few appends: they gather in a
// buffer on the stack, which goes to `out` when it is full and at Flush
// (call it before using `out` again; a piece longer than the buffer goes
// straight to `out`). Nothing is cut.
class CTextAppender {
 public:
  explicit CTextAppender(std::string& out) noexcept : m_out(out) {}
  CTextAppender(const CTextAppender&) = delete;
  CTextAppender& operator=(const CTextAppender&) = delete;

  [[gnu::always_inline]] CTextAppender& operator<<(std::string_view text) {
    if (text.size() > Room()) [[unlikely]]
      return AppendAfterFlush(text);
    Copy(m_end, text.data(), text.size());
    m_end += text.size();
    return *this;
  }
  CTextAppender& operator<<(char c) {
    if (Room() == 0) Flush();
    *m_end++ = c;
    return *this;
  }
  template <class N>
    requires std::is_integral_v<N> && (!std::is_same_v<N, char>) && (!std::is_same_v<N, bool>)
  CTextAppender& operator<<(N number) {
    MakeRoom(kMaxNumberText);
    if (number >= 0 && number < 100) {  // the parts of a time of day
      if (number >= 10) *m_end++ = static_cast<char>('0' + number / 10);
      *m_end++ = static_cast<char>('0' + number % 10);
    } else {
      m_end = std::is_signed_v<N> ? WriteSigned(m_end, static_cast<int64_t>(number))
                                  : WriteUnsigned(m_end, static_cast<uint64_t>(number));
    }
    return *this;
  }
  // "%.15g", "%e", "%e" of ticks / frequency, "0x%08X".
  CTextAppender& General15(double value) { return Write(&WriteGeneral15, value); }
  CTextAppender& Scientific(double value) { return Write(&WriteScientific, value); }
  CTextAppender& ScientificRatio(int64_t ticks, uint64_t frequency) {
    MakeRoom(kMaxNumberText);
    m_end = WriteScientificRatio(m_end, ticks, frequency);
    return *this;
  }
  CTextAppender& HResult(int32_t hr) { return Write(&WriteHResult, hr); }
  CTextAppender& Tabs(size_t count) {
    constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t";
    for (; count > kTabs.size(); count -= kTabs.size()) *this << kTabs;
    return *this << kTabs.substr(0, count);
  }
  // Attribute text, escaped (AppendEscapedAttribute).
  CTextAppender& Escaped(std::string_view utf8) {
    Flush();
    AppendEscapedAttribute(m_out, utf8);
    return *this;
  }
  CTextAppender& Escaped(std::u16string_view utf16) {
    Flush();
    AppendEscapedAttribute(m_out, utf16);
    return *this;
  }
  void Flush() {
    m_out.append(m_buffer, static_cast<size_t>(m_end - m_buffer));
    m_end = m_buffer;
  }

 private:
  size_t Room() const noexcept { return static_cast<size_t>(m_buffer + sizeof m_buffer - m_end); }
  // The pieces are mostly short: up to 16 bytes are two overlapping moves, no call.
  [[gnu::always_inline]] static void Copy(char* to, const char* from, size_t count) noexcept {
    if (count >= 8 && count <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count < 4) {
      for (size_t i = 0; i < count; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, count);
    }
  }
  void MakeRoom(size_t count) {
    if (count > Room()) Flush();
  }
  CTextAppender& AppendAfterFlush(std::string_view text) {
    Flush();
    if (text.size() > sizeof m_buffer) {
      m_out.append(text);
      return *this;
    }
    Copy(m_end, text.data(), text.size());
    m_end += text.size();
    return *this;
  }
  template <class T>
  CTextAppender& Write(char* (*write)(char*, T) noexcept, T value) {
    MakeRoom(kMaxNumberText);
    m_end = write(m_end, value);
    return *this;
  }

  std::string& m_out;
  char m_buffer[256];
  char* m_end = m_buffer;
};
