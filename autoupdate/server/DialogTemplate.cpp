// The update server's dialog templates (see DialogTemplate.h).
#include "autoupdate/server/DialogTemplate.h"

#include <cstring>

#include "win/winuser.h"

namespace {

// Serialises two fixed dialogs into a caller's byte block as in-memory templates. The two free
// functions translate the texts first, then drive one writer through a header and its items. Every
// number and character ends up in Word, which holds the sole bounds check and moves the shared
// position. A false result passes up through the && chains, so the first write that does not fit
// stops the rest. The header must come first, because it resets the position and announces the
// item count.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kPlain = WS_CHILD | WS_VISIBLE;
constexpr DWORD kFramed = WS_CHILD | WS_VISIBLE | WS_BORDER;
constexpr DWORD kSunken = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_DLGFRAME;
constexpr DWORD kDefault = WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON;
constexpr WORD kFontPoints = 10;
constexpr char16_t kProgressFace[] = u"Times New Roman";
constexpr char16_t kProgressClass[] = u"msctls_progress32";

}  // namespace

bool CDialogTemplateWriter::Word(WORD value) {
  // The first test keeps the unsigned subtraction from wrapping. With a size of 5 and the position
  // at 4, one byte is left, so the word is refused and the position stays.
  if (m_at > m_size || m_size - m_at < sizeof value) return false;
  // The low byte goes first: 0x1234 is stored as 34 12.
  m_block[m_at] = static_cast<BYTE>(value & 0xFF);
  m_block[m_at + 1] = static_cast<BYTE>(value >> 8);
  m_at += sizeof value;
  return true;
}

bool CDialogTemplateWriter::Dword(DWORD value) {
  return Word(static_cast<WORD>(value & 0xFFFF)) && Word(static_cast<WORD>(value >> 16));
}

bool CDialogTemplateWriter::Text(const char16_t* text) {
  // A null text is written like an empty one, as its terminating zero alone.
  for (const char16_t* c = text ? text : u""; *c; ++c)
    if (!Word(static_cast<WORD>(*c))) return false;
  return Word(0);
}

bool CDialogTemplateWriter::Align() {
  // The offset counts from the block's start, so items are truly aligned only if the block itself
  // is. Positions grow by two, so at most one zero word is added: 58 becomes 60.
  while (m_at % 4 != 0)
    if (!Word(0)) return false;
  return true;
}

bool CDialogTemplateWriter::WriteDialogHeader(DWORD style, WORD items, short x, short y, short cx, short cy,
                                              const char16_t* title) {
  // Starting over at zero lets a writer be used again. The second double word is the extended
  // style, and the two zero words before the title mean no menu and the default dialog class.
  m_at = 0;
  return Dword(style) && Dword(0) && Word(items) && Word(static_cast<WORD>(x)) && Word(static_cast<WORD>(y)) &&
         Word(static_cast<WORD>(cx)) && Word(static_cast<WORD>(cy)) && Word(0) && Word(0) && Text(title);
}

bool CDialogTemplateWriter::WriteDialogHeaderWithFont(DWORD style, WORD items, short x, short y, short cx, short cy,
                                                      const char16_t* title, WORD point_size, const char16_t* face) {
  if (!WriteDialogHeader(style, items, x, y, cx, cy, title)) return false;
  // The font fields must be present exactly when the style has DS_SETFONT, since the system reads
  // them only then; otherwise they would be taken for the first item.
  return (style & DS_SETFONT) == 0 || (Word(point_size) && Text(face));
}

bool CDialogTemplateWriter::WriteDialogItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD class_atom,
                                            const char16_t* text) {
  // 0xFFFF announces that a class atom follows instead of a class name. The closing zero word says
  // the item has no creation data.
  return Align() && Dword(style) && Dword(0) && Word(static_cast<WORD>(x)) && Word(static_cast<WORD>(y)) &&
         Word(static_cast<WORD>(cx)) && Word(static_cast<WORD>(cy)) && Word(id) && Word(0xFFFF) && Word(class_atom) &&
         Text(text) && Word(0);
}

bool CDialogTemplateWriter::WriteDialogItemByClassName(DWORD style, short x, short y, short cx, short cy, WORD id,
                                                       const char16_t* class_name, const char16_t* text) {
  // Here the class name stands where the other form has 0xFFFF and the atom; the rest of the
  // layout is the same.
  return Align() && Dword(style) && Dword(0) && Word(static_cast<WORD>(x)) && Word(static_cast<WORD>(y)) &&
         Word(static_cast<WORD>(cx)) && Word(static_cast<WORD>(cy)) && Word(id) && Text(class_name) && Text(text) &&
         Word(0);
}

bool WriteProgressDialogTemplate(const CTranslatable& texts, BYTE* block, std::size_t size, std::size_t* used) {
  const std::u16string title = texts.Translate("Ostrel Software Auto Update");
  const std::u16string software = texts.Translate("Software:");
  const std::u16string status = texts.Translate("Status:");
  const std::u16string cancel = texts.Translate("&Cancel");
  CDialogTemplateWriter writer(block, size);
  // The header's count of 6 must match the items written below it, so adding or removing one means
  // changing both.
  const bool written =
      writer.WriteDialogHeaderWithFont(kDialogStyle, 6, 10, 10, 140, 90, title.c_str(), kFontPoints, kProgressFace) &&
      writer.WriteDialogItem(kPlain, 5, 5, 30, 10, kSoftwareLabel, kDialogClassStatic, software.c_str()) &&
      writer.WriteDialogItem(kFramed, 35, 5, 100, 10, kSoftwareBox, kDialogClassStatic, u"Box") &&
      writer.WriteDialogItem(kPlain, 5, 20, 30, 10, kStatusLabel, kDialogClassStatic, status.c_str()) &&
      writer.WriteDialogItem(kFramed, 35, 20, 100, 26, kStatusBox, kDialogClassStatic, u"Box") &&
      writer.WriteDialogItemByClassName(kSunken, 5, 52, 130, 12, kProgressBar, kProgressClass, u"") &&
      writer.WriteDialogItem(kDefault, 50, 72, 40, 12, kCancelButton, kDialogClassButton, cancel.c_str());
  // On failure the caller's size is left untouched, and the block may hold a partial template.
  if (written && used) *used = writer.Size();
  return written;
}

bool WriteOfferDialogTemplate(const CTranslatable& texts, const std::u16string& face, BYTE* block, std::size_t size,
                              std::size_t* used) {
  const std::u16string title = texts.Translate("Ostrel Software Auto Update");
  const std::u16string caption = texts.Translate("The following update is available:");
  const std::u16string install = texts.Translate("&Install");
  const std::u16string cancel = texts.Translate("&Cancel");
  CDialogTemplateWriter writer(block, size);
  // The count of 4 covers two texts and two buttons. The offer text starts empty, and only the
  // install button carries the default style.
  const bool written =
      writer.WriteDialogHeaderWithFont(kDialogStyle, 4, 10, 10, 140, 60, title.c_str(), kFontPoints, face.c_str()) &&
      writer.WriteDialogItem(kPlain, 5, 5, 130, 10, kOfferCaption, kDialogClassStatic, caption.c_str()) &&
      writer.WriteDialogItem(kPlain, 5, 20, 130, 20, kOfferText, kDialogClassStatic, u"") &&
      writer.WriteDialogItem(kDefault, 10, 43, 50, 12, kInstallButton, kDialogClassButton, install.c_str()) &&
      writer.WriteDialogItem(kPlain, 75, 43, 50, 12, kCancelButton, kDialogClassButton, cancel.c_str());
  if (written && used) *used = writer.Size();
  return written;
}
