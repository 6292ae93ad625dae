// The reply reader: a read format, its targets and a reply, run through the
// session's buffer twice, once reading in place and once character by
// character. Both must end alike: same result, same directives run, same
// values stored.
//
// Input (text-friendly, so seeds are written by hand):
//   line 1: the read format
//   line 2: the targets, one letter each: c char buffer, b BYTE, h short,
//           d long, D __int64, f float, g double, B BSTR, p char* array,
//           s std::string, a SAFEARRAY*, n<digits> a "#" count
//   line 3: a digit: the reply arrives in pieces of that many bytes (0 whole)
//   rest:   the reply
// Every target is an array with room for the largest number in the format or
// in a count (the caller's promise the readers rely on); a larger number than
// kMaxRoom skips the input.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "formatted_io/FormattedIo.h"
#include "platform/com/SafeArray.h"
#include "tests/io/PerCharView.h"

namespace {

using namespace fuzzing;

constexpr int kMaxRoom = 512;
constexpr int kMaxTargets = 8;

// One target of the format, in storage the reader cannot outgrow unnoticed
// (each array is a heap block of exactly `room` elements).
struct Target {
  char kind = 0;
  std::vector<char> chars;
  std::vector<uint8_t> bytes;
  std::vector<int16_t> shorts;
  std::vector<int32_t> longs;
  std::vector<int64_t> int64s;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<BSTR> bstrs;
  std::vector<std::vector<char>> charBuffers;
  std::vector<char*> charPointers;
  std::vector<std::string> strings;
  SAFEARRAY* array = nullptr;

  Target(char k, int32_t count, size_t room) : kind(k) {
    switch (kind) {
      case 'c': chars.assign(room, '\x7f'); break;
      case 'b': bytes.assign(room, 0); break;
      case 'h': shorts.assign(room, 0); break;
      case 'd': longs.assign(room, 0); break;
      case 'n': longs.assign(room, 0), longs[0] = count; break;
      case 'D': int64s.assign(room, 0); break;
      case 'f': floats.assign(room, 0); break;
      case 'g': doubles.assign(room, 0); break;
      case 'B': bstrs.assign(room, nullptr); break;
      case 's': strings.assign(room, std::string()); break;
      case 'p':
        charBuffers.assign(room, std::vector<char>(room, '\x7f'));
        for (auto& b : charBuffers) charPointers.push_back(b.data());
        break;
    }
  }
  Target(const Target&) = delete;
  ~Target() {
    for (BSTR b : bstrs) SysFreeString(b);
    if (array) SafeArrayDestroy(array);
  }
  CArg Arg() {
    switch (kind) {
      case 'c': return argdetail::ToArg(chars.data());
      case 'b': return argdetail::ToArg(bytes.data());
      case 'h': return argdetail::ToArg(shorts.data());
      case 'd': return argdetail::ToArg(longs.data());
      case 'D': return argdetail::ToArg(int64s.data());
      case 'f': return argdetail::ToArg(floats.data());
      case 'g': return argdetail::ToArg(doubles.data());
      case 'B': return argdetail::ToArg(bstrs.data());
      case 's': return argdetail::ToArg(strings.data());
      case 'p': return argdetail::ToArg(charPointers.data());
      case 'a': return argdetail::ToArg(&array);
      default: return argdetail::ToArg(longs.data());  // 'n'
    }
  }
  // What the reader stored, as bytes, for the comparison of the two runs.
  std::string Stored() const {
    auto raw = [](const auto& v) {
      return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    };
    switch (kind) {
      case 'c': return raw(chars);
      case 'b': return raw(bytes);
      case 'h': return raw(shorts);
      case 'd': return raw(longs);
      case 'D': return raw(int64s);
      case 'f': return raw(floats);
      case 'g': return raw(doubles);
      case 'B': {
        std::string all;
        for (BSTR b : bstrs) all += b ? WideToNarrow(b) + '\1' : std::string("\2");
        return all;
      }
      case 's': {
        std::string all;
        for (const auto& s : strings) all += s + '\1';
        return all;
      }
      case 'p': {
        std::string all;
        for (const auto& b : charBuffers) all.append(b.data(), b.size());
        return all;
      }
      case 'a': {
        if (!array) return "null";
        std::string all = std::to_string(array->fFeatures) + ":" + std::to_string(array->cbElements) + ":";
        const size_t n = array->rgsabound[0].cElements;
        if (!n || !array->pvData) return all;
        if (array->fFeatures & FADF_BSTR) {
          for (size_t i = 0; i < n; ++i) all += WideToNarrow(static_cast<BSTR*>(array->pvData)[i]) + '\1';
        } else {
          all.append(static_cast<const char*>(array->pvData), n * array->cbElements);
        }
        return all;
      }
      default: return raw(longs);  // 'n'
    }
  }
};

// The largest decimal number written in the text (-1 when there is none).
long long LargestNumber(std::string_view text) {
  long long largest = -1, value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value < 0 ? c - '0' : value * 10 + (c - '0');
      if (value > kMaxRoom) return value;
    } else {
      largest = std::max(largest, value);
      value = -1;
    }
  }
  return std::max(largest, value);
}

struct Outcome {
  HRESULT hr;
  int run;
  std::vector<std::string> stored;
};

Outcome RunOnce(std::string_view format, std::string_view letters, std::string_view reply, size_t piece,
                size_t room, bool inPlace) {
  ScriptedSession s;
  s.QueueReply(reply, piece);
  std::vector<std::unique_ptr<Target>> targets;
  std::vector<CArg> args;
  for (size_t i = 0; i < letters.size() && targets.size() < kMaxTargets; ++i) {
    char kind = letters[i];
    int32_t count = 0;
    if (kind == 'n') {
      while (i + 1 < letters.size() && letters[i + 1] >= '0' && letters[i + 1] <= '9')
        count = count * 10 + (letters[++i] - '0');
    } else if (kind == '\0' || !std::strchr("cbhdDfgBpsa", kind)) {
      continue;
    }
    targets.push_back(std::make_unique<Target>(kind, count, room));
    args.push_back(targets.back()->Arg());
  }
  CArgCursor cursor(args.data(), args.size());
  IIoBuffer* buffer = s.session.GetBuffer();
  CPerCharView perChar(*buffer);
  Outcome out{};
  out.run = -1;
  out.hr = CFormattedIo::Scanf(inPlace ? buffer : &perChar, &s.formatter, format, cursor, &out.run);
  for (const auto& t : targets) out.stored.push_back(t->Stored());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in]() {
    size_t end = in.find('\n');
    std::string_view l = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    return l;
  };
  std::string_view format = line();
  std::string_view letters = line();
  std::string_view pieceLine = line();
  if (format.size() > 256 || letters.size() > 64) return -1;
  size_t piece = !pieceLine.empty() && pieceLine[0] >= '0' && pieceLine[0] <= '9' ? pieceLine[0] - '0' : 0;
  long long largest = std::max(LargestNumber(format), LargestNumber(letters));
  if (largest > kMaxRoom) return -1;
  const size_t room = static_cast<size_t>(std::max(largest, 0LL)) + 1;

  Outcome inPlace = RunOnce(format, letters, in, piece, room, true);
  Outcome perChar = RunOnce(format, letters, in, piece, room, false);
  if (inPlace.hr != perChar.hr || inPlace.run != perChar.run || inPlace.stored != perChar.stored) {
    std::fprintf(stderr, "in place: hr %08x run %d; per character: hr %08x run %d\n",
                 static_cast<unsigned>(inPlace.hr), inPlace.run, static_cast<unsigned>(perChar.hr), perChar.run);
    for (size_t i = 0; i < inPlace.stored.size(); ++i)
      if (inPlace.stored[i] != perChar.stored[i]) std::fprintf(stderr, "target %zu differs\n", i);
    Fail("reading in place and character by character disagree");
  }
  return 0;
}
