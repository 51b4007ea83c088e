// Texts, number conversions, boxing and the tokenizer of the host's foundation.
#include "ZORFoundation.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/Text.h"
#include "loader/Callers.h"

// Implements the host's text types, the boxing of ints and texts into objects, and a tokenizer.
// Unicode texts share counted storage: a text is written in place only while it is the sole owner
// with enough room, and otherwise Own moves it to a block of its own first. Constructors,
// appending and resizing build on Own. Bad arguments are mostly reported as misuse and answered
// with an empty or clamped value, while a text too long to hold throws. Two switchable forms
// change how narrow texts are read and how tokens are cut.
void ZORReportMisuse(const char* iWhat, long iValue) {
  hostsim::ReportMisuse(std::string(iWhat ? iWhat : "?") + " (" + std::to_string(iValue) + ")");
}

namespace {

// True when iFormat holds exactly one printf conversion of an int (flags, width and precision
// allowed) and otherwise only plain text and "%%".
bool IsSingleIntFormat(const char* iFormat) {
  // A null format counts as unsupported, so BuildFromNum reports it instead of passing it to
  // snprintf.
  if (!iFormat) return false;
  int conversions = 0;
  for (const char* p = iFormat; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::string_view("-+ #0").find(*p) != std::string_view::npos) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Length modifiers and a star for the width fail here, since exactly one int is passed along.
    // A lone "%" at the end fails too, before the loop could step past the terminator.
    if (!*p || std::string_view("diouxX").find(*p) == std::string_view::npos) return false;
    ++conversions;
  }
  // "%05d mm" passes with one conversion. "%d %d" has two and plain text none, and both are
  // refused.
  return conversions == 1;
}

bool IsSpace(char16_t iChar) { return iChar == u' ' || (iChar >= u'\t' && iChar <= u'\r'); }

}  // namespace

ZORString ZORString::BuildFromNum(int iValue, const char* iFormat) {
  // snprintf takes the format on trust, and a conversion that does not match the single int would
  // be undefined behaviour, so the format is checked first.
  if (!IsSingleIntFormat(iFormat)) {
    ZORReportMisuse("unsupported number format", iValue);
    return ZORString();
  }
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, iFormat, iValue);
  if (length < 0) return ZORString();
  // snprintf returns the length without the terminator, so a length equal to the buffer's size
  // already means the text was cut.
  if (static_cast<std::size_t>(length) < sizeof buffer) return ZORString(buffer, length);
  // Example: "%200d" needs 200 characters, more than the 128 bytes hold. The second pass writes
  // into 201, and the resize then drops the terminator.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), iFormat, iValue);
  text.resize(static_cast<std::size_t>(length));
  return ZORString(std::move(text));
}

// ---- Unicode texts ----

void ZORUnicodeString::Free(Storage* iStorage) noexcept {
  // The storage was built by placement new in a raw block, so its destructor is called by hand
  // before the block is given back.
  iStorage->~Storage();
  hostsim::internal::FreeTextStorage(iStorage);
}

// Returns units that this text alone owns, with room for at least iCapacity units and a
// terminator. The content and length stay as they are; a caller that writes more sets the
// terminator and length itself.
char16_t* ZORUnicodeString::Own(int iCapacity) {
  // A request below the current length is raised to it, because the whole text is copied over.
  if (iCapacity < m_length) iCapacity = m_length;
  // A count of one means no other text can see a write. The acquire load pairs with the release in
  // another owner's decrement, so that owner's reads are over before the units change.
  if (m_storage && m_storage->capacity >= iCapacity && m_storage->references.load(std::memory_order_acquire) == 1)
    return m_storage->Units();
  if (iCapacity > INT_MAX - 16) {
    ZORReportMisuse("text too long, units", iCapacity);
    throw std::bad_alloc();
  }
  // Room is for the header, the units and one terminator: a capacity of 10 adds 22 bytes to the
  // header. No member has changed yet, so a throw here leaves the text intact.
  void* block =
      hostsim::internal::AllocateTextStorage(sizeof(Storage) + (static_cast<std::size_t>(iCapacity) + 1) * sizeof(char16_t));
  auto* storage = new (block) Storage{{1}, iCapacity};
  char16_t* units = storage->Units();
  // The source is still the old storage, so the copy has to come before the reference to it is
  // dropped.
  std::char_traits<char16_t>::copy(units, ConvertToWChar(), static_cast<std::size_t>(m_length));
  units[m_length] = 0;
  Storage* old = m_storage;
  m_storage = storage;
  // fetch_sub gives the count before the decrement. The other owners may have let go since the
  // check above, so this text can turn out to be the last and must free the block.
  if (old && old->references.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(old);
  return units;
}

ZORUnicodeString& ZORUnicodeString::AppendGrowing(const char16_t* iText, int iLength) {
  // Compared by subtraction, because adding the two lengths first could overflow an int.
  if (iLength > INT_MAX - m_length) {
    ZORReportMisuse("text too long, units", iLength);
    throw std::bad_alloc();
  }
  const int length = m_length + iLength;
  // Grown by doubling while it owns its storage, so that appending stays linear; a shared or new
  // text gets exactly the room it needs.
  int capacity = length;
  // Example: a sole owner with room for 10 units that needs 12 gets 20. Above half of INT_MAX
  // doubling would overflow, so the highest capacity Own accepts is taken instead.
  if (m_storage && m_storage->references.load(std::memory_order_acquire) == 1)
    capacity = std::max(length, m_storage->capacity > INT_MAX / 2 ? INT_MAX - 16 : 2 * m_storage->capacity);
  // iText may lie in this text's own storage: it is copied before the old storage goes.
  ZORUnicodeString grown;
  char16_t* units = grown.Own(capacity);
  std::char_traits<char16_t>::copy(units, ConvertToWChar(), static_cast<std::size_t>(m_length));
  std::char_traits<char16_t>::copy(units + m_length, iText, static_cast<std::size_t>(iLength));
  units[length] = 0;
  grown.m_length = length;
  // The old storage passes to the local text and is released when that goes out of scope. Until
  // this point the text is untouched, so a throw in Own loses nothing.
  Swap(grown);
  return *this;
}

void ZORUnicodeString::Reserve(int iCapacity) {
  if (iCapacity < 0) {
    ZORReportMisuse("negative text capacity", iCapacity);
    return;
  }
  // A capacity not above the length asks for nothing new and leaves a shared text shared.
  if (iCapacity > m_length) Own(iCapacity);
}

ZORUnicodeString::ZORUnicodeString(const char16_t* iText, int iLength) {
  if (iLength < 0) {
    ZORReportMisuse("negative text length", iLength);
    return;
  }
  // An empty text takes no storage and iText is not read, so a null pointer with length 0 is
  // accepted.
  if (iLength == 0) return;
  char16_t* units = Own(iLength);
  std::char_traits<char16_t>::copy(units, iText, static_cast<std::size_t>(iLength));
  units[iLength] = 0;
  // Set last: while Own runs the length is still 0, so it has no old content to copy.
  m_length = iLength;
}

// The size is capped at the largest capacity Own accepts before it is narrowed to int, so the
// conversion cannot turn negative.
ZORUnicodeString::ZORUnicodeString(std::u16string_view iText)
    : ZORUnicodeString(iText.data(), static_cast<int>(std::min<std::size_t>(iText.size(), INT_MAX - 16))) {}

// A null pointer gives an empty text.
ZORUnicodeString::ZORUnicodeString(const char* iUtf8)
    : ZORUnicodeString(iUtf8 ? BuildFromUTF8(iUtf8, std::char_traits<char>::length(iUtf8)) : ZORUnicodeString()) {}

namespace {

// The narrow-text form: a plug-in's narrow texts are Latin-1.
bool Latin1For(const void* iCaller) {
  // Both must hold: the form is switched on and the calling address lies in module code. The
  // host's own calls therefore keep UTF-8 even while the form is on.
  return hostsim::internal::FormValue(hostsim::internal::Form::NarrowText) != 0 &&
         hostsim::internal::InModuleCode(iCaller);
}

}  // namespace

ZORUnicodeString::ZORUnicodeString(const ZORString& iUtf8) {
  const std::string& bytes = iUtf8.StdString();
  if (!Latin1For(HOSTSIM_CALLER())) {
    *this = BuildFromUTF8(bytes.data(), bytes.size());
    return;
  }
  std::u16string units(bytes.size(), u'\0');
  // Each byte becomes the unit of the same value, so 0xE9 gives U+00E9. Without the unsigned cast
  // a signed char would be sign-extended to 0xFFE9.
  for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
  *this = ZORUnicodeString(std::u16string_view(units));
}

ZORUnicodeString::ZORUnicodeString(const char16_t* iText)
    : ZORUnicodeString(iText ? std::u16string_view(iText) : std::u16string_view()) {}

// Ill-formed input is replaced by U+FFFD once per maximal subpart of a well-formed sequence
// (Utf16OfUtf8). UTF-8 never takes fewer bytes than UTF-16 takes units, so the text is written into
// room for iLength units, taken once.
ZORUnicodeString ZORUnicodeString::BuildFromUTF8(const char* iUtf8, std::size_t iLength) {
  ZORUnicodeString result;
  if (iLength == 0) return result;
  // Checked before the cast to int. A longer input is reported and gives an empty text.
  if (iLength > static_cast<std::size_t>(INT_MAX - 16)) {
    ZORReportMisuse("UTF-8 text too long, bytes", static_cast<long>(iLength));
    return result;
  }
  char16_t* out = result.Own(static_cast<int>(iLength));
  const std::size_t o = hostsim::Utf16OfUtf8({iUtf8, iLength}, out, hostsim::Utf8Form::Utf8);
  out[o] = 0;
  result.m_length = static_cast<int>(o);
  // Text that is mostly not ASCII keeps no more than twice the room it needs.
  if (2 * o < iLength) return ZORUnicodeString(out, static_cast<int>(o));
  // Example: 300 bytes that became 150 units stay in place, as 2 * 150 is not below 300. 300 bytes
  // of three-byte characters become 100 units and are copied to a block that fits.
  return result;
}

// The valid range ends before the length: the terminator's position counts as out of range and is
// reported, although the answer is 0 as well.
char16_t ZORUnicodeString::operator[](int iPosition) const {
  if (iPosition < 0 || iPosition >= GetLengthInChar()) {
    ZORReportMisuse("character position out of range", iPosition);
    return 0;
  }
  return ConvertToWChar()[iPosition];
}

// Returns the position of the match or -1. Going backward, iStart is the last position where a
// match may begin and -1 means from the end: "/" in "a/b/c" is found at 3 from -1 and at 1 from 2.
// Going forward, a negative start counts as 0.
int ZORUnicodeString::SearchSubString(const ZORUnicodeString& iWhat, int iStart, SearchDirection iDirection) const {
  const std::u16string_view text = View();
  const std::u16string_view what = iWhat.View();
  std::size_t found;
  if (iDirection == Backward) {
    if (iStart < -1) return -1;
    found = text.rfind(what, iStart == -1 ? std::u16string_view::npos : static_cast<std::size_t>(iStart));
  } else {
    found = text.find(what, iStart < 0 ? 0 : static_cast<std::size_t>(iStart));
  }
  return found == std::u16string_view::npos ? -1 : static_cast<int>(found);
}

ZORUnicodeString ZORUnicodeString::SubString(int iStart, int iLength) const {
  const long long size = GetLengthInChar();
  long long begin = iStart;
  // Summed in long long, because a large start and length could overflow an int and slip past the
  // range check.
  long long end = static_cast<long long>(iStart) + iLength;
  if (iStart < 0 || iLength < 0 || end > size) {
    ZORReportMisuse("substring outside the text, start", iStart);
    begin = std::clamp(begin, 0LL, size);
    // Example: start 7 and length 5 in a text of 10 units is reported and gives the 3 units from 7
    // to 10. A negative length clamps the end to the start and gives an empty text.
    end = std::clamp(end, begin, size);
  }
  if (begin == 0 && end == size) return *this;
  return ZORUnicodeString(ConvertToWChar() + begin, static_cast<int>(end - begin));
}

int ZORUnicodeString::ReplaceAll(const ZORUnicodeString& iWhat, const ZORUnicodeString& iWith) {
  // An empty text matches at every position and would not move the search forward, so the loop
  // below would not end.
  if (iWhat.IsEmpty()) {
    ZORReportMisuse("replace-all of an empty text", 0);
    return 0;
  }
  // The views point into live storage, and the result is built in a separate string. The text can
  // therefore be passed as its own iWhat or iWith.
  const std::u16string_view text = View();
  const std::u16string_view what = iWhat.View();
  const std::u16string_view with = iWith.View();
  std::size_t found = text.find(what);
  // Without a match nothing is assigned, so a shared text goes on sharing its storage.
  if (found == std::u16string_view::npos) return 0;
  std::u16string out;
  out.reserve(with.size() > what.size() ? text.size() + text.size() / 4 : text.size());
  std::size_t from = 0;
  int count = 0;
  while (found != std::u16string_view::npos) {
    out.append(text.substr(from, found - from));
    out.append(with);
    // The search resumes after the match, and replacements are not searched again. Replacing "aa"
    // by "b" in "aaa" gives "ba" and a count of 1.
    from = found + what.size();
    ++count;
    found = text.find(what, from);
  }
  out.append(text.substr(from));
  *this = ZORUnicodeString(std::u16string_view(out));
  return count;
}

void ZORUnicodeString::Resize(int iLength, char16_t iFill) {
  if (iLength < 0) {
    ZORReportMisuse("negative text length", iLength);
    iLength = 0;
  }
  if (iLength == m_length) return;
  if (iLength < m_length && m_storage && m_storage->references.load(std::memory_order_acquire) > 1) {
    // A shared text that shrinks takes only the units it keeps.
    *this = iLength == 0 ? ZORUnicodeString() : ZORUnicodeString(ConvertToWChar(), iLength);
    return;
  }
  char16_t* units = Own(iLength);
  // Runs only when the text grows: from 3 to 5 units it fills positions 3 and 4. When shrinking,
  // the new terminator and length do the work.
  for (int i = m_length; i < iLength; ++i) units[i] = iFill;
  units[iLength] = 0;
  m_length = iLength;
}

// Returns 1 when a number was read and 0 otherwise. On failure *oValue keeps its earlier value.
int ZORUnicodeString::ConvertToNum(int* oValue, const char* iFormat) const {
  if (!iFormat || std::string_view(iFormat) != "%d") {
    ZORReportMisuse("unsupported number format", 0);
    return 0;
  }
  if (!oValue) {
    ZORReportMisuse("null output of a number conversion", 0);
    return 0;
  }
  const std::u16string_view text = View();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // The negative range reaches one further, so the digits may come to 2147483648 after a minus
  // sign but only to 2147483647 without one.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  std::size_t digits = 0;
  // Stops at the first character that is not a digit and ignores the rest: "12mm" gives 12.
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    value = value * 10 + (text[i] - u'0');
    // Testing after each digit keeps the value at or below the limit before the next
    // multiplication, so long input cannot overflow the long long.
    if (value > limit) return 0;
  }
  // A text that is empty, blank or just a sign holds no number.
  if (digits == 0) return 0;
  *oValue = static_cast<int>(negative ? -value : value);
  return 1;
}

// The format check, and its report, are those of the narrow version; a refused format gives an
// empty text here too.
ZORUnicodeString ZORUnicodeString::BuildFromNum(int iValue, const char* iFormat) {
  return ZORUnicodeString(ZORString::BuildFromNum(iValue, iFormat));
}

std::string ZORUnicodeString::ToUTF8() const { return hostsim::Utf8OfUtf16(View(), hostsim::Utf8Form::Utf8); }

ZORString ZORUnicodeString::ConvertToChar() const {
  if (!Latin1For(HOSTSIM_CALLER())) return ZORString(ToUTF8());
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(m_length));
  const std::u16string_view units = View();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A pair of surrogates is one character beyond Latin-1.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) ++i;
    // A unit above 0xFF has no Latin-1 byte and becomes "?". For a surrogate pair the index has
    // already moved past the second half, so the pair gives one "?" and not two.
    bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
  }
  return ZORString(std::move(bytes));
}

// ---- Boxing ----

namespace hostsim {

// An int held as an object-model object.
class BoxedInt final : public ZORBaseUnknown {
 public:
  explicit BoxedInt(int iValue) : m_value(iValue) {}
  int Value() const { return m_value; }

 private:
  int m_value;
};

// A Unicode text held as an object-model object.
class BoxedString final : public ZORBaseUnknown {
 public:
  explicit BoxedString(ZORUnicodeString iValue) : m_value(std::move(iValue)) {}
  const ZORUnicodeString& Value() const { return m_value; }

 private:
  ZORUnicodeString m_value;
};

}  // namespace hostsim

// Out of the host's memory the box is left as it was and the result is E_OUTOFMEMORY.
HRESULT ZORBoxingOfint::Box(int iValue, ZORBaseUnknown_var& oBoxed) {
  const void* caller = HOSTSIM_CALLER();
  return hostsim::internal::HostService(E_OUTOFMEMORY, [&] {
    // oBoxed is assigned after the new box has been built, so a throw while making it leaves the
    // earlier box in place.
    oBoxed = ZORBaseUnknown_var::Adopt(hostsim::MakeHostObject<hostsim::BoxedInt>(iValue));
    hostsim::internal::HandToModule(caller, oBoxed.get(), "Box");
    return S_OK;
  });
}

HRESULT ZORBoxingOfint::Unbox(const ZORBaseUnknown_var& iBoxed, int& oValue) {
  // The cast gives null both for an empty handle and for an object of another type. Both answer
  // E_FAIL and leave oValue alone.
  const auto* box = dynamic_cast<const hostsim::BoxedInt*>(iBoxed.get());
  if (!box) return E_FAIL;
  oValue = box->Value();
  return S_OK;
}

HRESULT ZORBoxingOfZORUnicodeString::Box(const ZORUnicodeString& iValue, ZORBaseUnknown_var& oBoxed) {
  const void* caller = HOSTSIM_CALLER();
  return hostsim::internal::HostService(E_OUTOFMEMORY, [&] {
    oBoxed = ZORBaseUnknown_var::Adopt(hostsim::MakeHostObject<hostsim::BoxedString>(iValue));
    hostsim::internal::HandToModule(caller, oBoxed.get(), "Box");
    return S_OK;
  });
}

// Overload for a text the caller gives up: it is moved towards the box, where the const overload
// leaves the caller's text as it was.
HRESULT ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString&& iValue, ZORBaseUnknown_var& oBoxed) {
  const void* caller = HOSTSIM_CALLER();
  return hostsim::internal::HostService(E_OUTOFMEMORY, [&] {
    oBoxed = ZORBaseUnknown_var::Adopt(hostsim::MakeHostObject<hostsim::BoxedString>(std::move(iValue)));
    hostsim::internal::HandToModule(caller, oBoxed.get(), "Box");
    return S_OK;
  });
}

HRESULT ZORBoxingOfZORUnicodeString::Unbox(const ZORBaseUnknown_var& iBoxed, ZORUnicodeString& oValue) {
  const auto* box = dynamic_cast<const hostsim::BoxedString*>(iBoxed.get());
  if (!box) return E_FAIL;
  // The text is copied out, so the box keeps its value and can be unboxed again.
  oValue = box->Value();
  return S_OK;
}

// ---- Tokenizer ----

ZORToken::ZORToken(const ZORUnicodeString& iText) : m_text(&iText) {}

namespace {

// The position of the first iUnit in iText from iFrom on, or the text's size; eight units at a
// time where there is SSE2. Tokens are taken from texts of megabytes (a filter's paths), mostly
// with a single separator.
std::size_t FindUnit(std::u16string_view iText, std::size_t iFrom, char16_t iUnit) {
  const char16_t* text = iText.data();
  const std::size_t end = iText.size();
  std::size_t i = iFrom;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(iUnit));
  // The bound keeps each load of eight units inside the text; what is left over goes to the loop
  // below.
  for (; i + 8 <= end; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted));
    // The mask has one bit per byte, so two per unit: a match at unit 3 sets bits 6 and 7, and 6 /
    // 2 gives 3. The zero test is needed because __builtin_ctz is undefined for 0.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < end; ++i)
    if (text[i] == iUnit) return i;
  return end;
}

}  // namespace

ZORUnicodeString ZORToken::GetNextToken(const ZORUnicodeString& iSeparators) {
  // The tokenizer holds just a pointer to the text, which must outlive it. The views are taken
  // anew on each call.
  const std::u16string_view text(hostsim::View(*m_text));
  const std::u16string_view separators(hostsim::View(iSeparators));
  // The text may have become shorter since the last call, so the stored position is capped at its
  // size.
  const std::size_t from = std::min(static_cast<std::size_t>(m_position), text.size());
  std::size_t begin;
  std::size_t end;
  if (hostsim::internal::FormValue(hostsim::internal::Form::TokenizerEmptyPieces) != 0) {
    // The tokenizer-empty-pieces form: a piece ends at the next separator, which the next piece
    // starts after; two separators in a row, or one at the start, give an empty piece.
    begin = from;
    end = text.find_first_of(separators, begin);
    if (end == std::u16string_view::npos) end = text.size();
    // Steps over the separator just found, so "a,,b" with "," gives "a", an empty piece and "b".
    // At the end of the text the position stays, and further calls give empty texts.
    m_position = static_cast<int>(end < text.size() ? end + 1 : end);
    return ZORUnicodeString(text.data() + begin, static_cast<int>(end - begin));
  }
  if (separators.size() == 1) {
    begin = from;
    while (begin < text.size() && text[begin] == separators[0]) ++begin;
    end = FindUnit(text, begin, separators[0]);
  } else {
    begin = text.find_first_not_of(separators, from);
    if (begin == std::u16string_view::npos) begin = text.size();
    end = text.find_first_of(separators, begin);
    if (end == std::u16string_view::npos) end = text.size();
  }
  // Left on the separator, not after it, since the next call skips leading separators anyway.
  // "a,,b" gives "a" and "b", and after that an empty text marks the end.
  m_position = static_cast<int>(end);
  const std::u16string_view token = text.substr(begin, end - begin);
  constexpr std::size_t kShortToken = 4;
  // Only tokens of one to four units go through the recent ones. Short tokens tend to repeat, and
  // a hit returns a copy of a stored text instead of building a new one.
  if (token.empty() || token.size() > kShortToken) return ZORUnicodeString(token.data(), static_cast<int>(token.size()));
  for (const ZORUnicodeString& recent : m_recent)
    if (hostsim::View(recent) == token) return recent;
  // The slots are filled in turn; once all are in use, the one filled longest ago is overwritten.
  ZORUnicodeString& slot = m_recent[m_nextRecent++ % std::size(m_recent)];
  slot = ZORUnicodeString(token.data(), static_cast<int>(token.size()));
  return slot;
}
