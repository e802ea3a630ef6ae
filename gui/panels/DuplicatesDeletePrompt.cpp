// The duplicates deletion question (see DuplicatesDeletePrompt.h).
#include "gui/panels/DuplicatesDeletePrompt.h"

#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Translation.h"

namespace {

// The functions here belong to no translatable class, so each lookup makes a CTranslatable for the
// program's context.
QString Tr(const char* source) { return TranslatedQString(CTranslatable(kProgramTranslationContext), source); }

}  // namespace

// The whole-group check comes before the count, so that case gets its warning, while an empty
// marking returns false without showing a box.
bool AskToDeleteDuplicates(QWidget* parent, const DuplicateMarks& marks) {
  const QString title = Tr("Remove Duplicates");
  // Deleting every file of a group would lose that content altogether.
  if (marks.wholeGroup) {
    ShowPlainMessageBox(QMessageBox::Warning, parent, title,
                        Tr("Every file of a group is marked. Keep at least one file of each group."), QMessageBox::Ok);
    return false;
  }
  if (marks.count == 0) return false;
  const QString size = QString::fromStdU16String(FormatSizeOneDecimal(static_cast<int64_t>(marks.size)));
  const QString question = Tr("Delete the %1 marked files (%2)?").arg(marks.count).arg(size);
  // Only an explicit Yes agrees; No is passed as the default button.
  return ShowPlainMessageBox(QMessageBox::Question, parent, title, question, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) == QMessageBox::Yes;
}
