// Plain reference forms of what the module does with page texts, written for clarity rather than
// speed, against which the targets check what the host saw.
#pragma once

#include <string>
#include <vector>

namespace mekfuzz {

struct Message {
  bool decoded = false;  // false for an empty payload: name and value stay empty
  std::u16string name;
  std::u16string value;
};

// "name=value": the name is the text before the first "=" (empty when the text starts with it or
// has none); the value is the text after it (the whole text when there is none), with each of the
// eight page escapes replaced, scanning left to right.
inline Message DecodeMessage(const std::u16string& iText) {
  Message message;
  if (iText.empty()) return message;
  message.decoded = true;
  const std::size_t equals = iText.find(u'=');
  std::size_t start = 0;
  if (equals != std::u16string::npos) {
    message.name = iText.substr(0, equals);
    start = equals + 1;
  }
  static const struct {
    const char16_t* escape;
    char16_t character;
  } kEscapes[] = {{u"%3A", u':'}, {u"%2F", u'/'}, {u"%7B", u'{'}, {u"%2C", u','},
                  {u"%7D", u'}'}, {u"%22", u'"'}, {u"%5B", u'['}, {u"%5D", u']'}};
  for (std::size_t i = start; i < iText.size(); ++i) {
    bool replaced = false;
    for (const auto& e : kEscapes) {
      if (iText.compare(i, 3, e.escape) == 0) {
        message.value.push_back(e.character);
        i += 2;
        replaced = true;
        break;
      }
    }
    if (!replaced) message.value.push_back(iText[i]);
  }
  return message;
}

// The non-empty pieces between separator characters, in order.
inline std::vector<std::u16string> Pieces(const std::u16string& iText, char16_t iSeparator) {
  std::vector<std::u16string> pieces;
  std::u16string piece;
  for (const char16_t c : iText) {
    if (c != iSeparator) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// One group of identifiers the apply or cross-highlight value closes.
struct Group {
  std::vector<std::u16string> identifiers;  // handed to the completion; none: no completion
  bool nullMark = false;                    // the null mark as it stands when the group closes
};

// Apply: pieces between quotes; "[[" and "," skipped, "],[" and "]]" close a group, "null" marks
// it; the mark ends with the group.
inline std::vector<Group> ApplyGroups(const std::u16string& iValue) {
  std::vector<Group> groups;
  Group current;
  for (const std::u16string& piece : Pieces(iValue, u'"')) {
    if (piece == u"[[" || piece == u",") continue;
    if (piece == u"],[" || piece == u"]]") {
      groups.push_back(std::move(current));
      current = Group{};
      continue;
    }
    if (piece == u"null") current.nullMark = true;
    current.identifiers.push_back(piece);
  }
  return groups;
}

// Cross highlight: pieces between quotes; "[" and "," skipped, "]" closes a group, ",null," marks
// every group from then on.
inline std::vector<Group> HighlightGroups(const std::u16string& iValue) {
  std::vector<Group> groups;
  Group current;
  bool nullMark = false;
  for (const std::u16string& piece : Pieces(iValue, u'"')) {
    if (piece == u"[" || piece == u",") continue;
    if (piece == u"]") {
      current.nullMark = nullMark;
      groups.push_back(std::move(current));
      current = Group{};
      continue;
    }
    if (piece == u",null,") nullMark = true;
    current.identifiers.push_back(piece);
  }
  return groups;
}

// Number of non-empty pieces between "[" characters: the k of the apply ranges.
inline int BracketPieces(const std::u16string& iValue) { return static_cast<int>(Pieces(iValue, u'[').size()); }

}  // namespace mekfuzz
