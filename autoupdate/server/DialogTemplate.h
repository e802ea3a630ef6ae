// The update server's two dialogs written as in-memory dialog templates
// (the classic DLGTEMPLATE layout: a header, an optional font, then the
// items, each on a 4-byte boundary; texts UTF-16 with their zero, numbers
// little-endian) into a fixed block, never past its end.
#pragma once

#include <cstddef>
#include <string>

#include "common/translation/Translatable.h"
#include "win/types.h"

// The size of the block each dialog's template is written into.
inline constexpr std::size_t kDialogTemplateBytes = 16384;

class CDialogTemplateWriter {
 public:
  CDialogTemplateWriter(BYTE* block, std::size_t size) : m_block(block), m_size(size) {}

  // The header at the block's start; with DS_SETFONT in the style, the
  // font follows (WriteDialogHeaderWithFont).
  bool WriteDialogHeader(DWORD style, WORD items, short x, short y, short cx, short cy, const char16_t* title);
  bool WriteDialogHeaderWithFont(DWORD style, WORD items, short x, short y, short cx, short cy, const char16_t* title,
                                 WORD point_size, const char16_t* face);
  // An item of a predefined class (its atom), or of a class by name.
  bool WriteDialogItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD class_atom,
                       const char16_t* text);
  bool WriteDialogItemByClassName(DWORD style, short x, short y, short cx, short cy, WORD id,
                                  const char16_t* class_name, const char16_t* text);
  // The bytes written so far.
  std::size_t Size() const { return m_at; }

 private:
  bool Word(WORD value);
  bool Dword(DWORD value);
  bool Text(const char16_t* text);
  bool Align();

  BYTE* m_block;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The progress window: six items, "Times New Roman" 10 points.
bool WriteProgressDialogTemplate(const CTranslatable& texts, BYTE* block, std::size_t size, std::size_t* used);
// The offer dialog: four items, 10 points of the given face.
bool WriteOfferDialogTemplate(const CTranslatable& texts, const std::u16string& face, BYTE* block, std::size_t size,
                              std::size_t* used);

// The dialogs' control identifiers.
enum EUpdateDialogItem : WORD {
  kSoftwareBox = 201,
  kStatusBox = 202,
  kProgressBar = 203,
  kInstallButton = 204,
  kOfferText = 206,
  kCancelButton = 207,
  kSoftwareLabel = 300,
  kStatusLabel = 301,
  kOfferCaption = 302
};
