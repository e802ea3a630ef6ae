// The registry cleaner's details dialog (CleanResultsDetailsDialog.h).
#include "gui/pages/registry/CleanResultsDetailsDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/StyledFrame.h"

namespace {

// Fills a fixed-size dialog in its constructor from its own copy of a run summary: explanation,
// banner, help link, a grid row per registry area and a total row. The kind of the summary's total
// record decides whether the captions speak of a clean or a scan. The area rows and the total row
// get their wording from the same count formatter, and the captions go through the program's
// translation context.
constexpr int kBannerWidth = 450;

CAccLabel* PictureLabel(const QString& name, QWidget* parent) {
  auto* label = new CAccLabel(parent);
  label->setPixmap(LoadSkinPixmap(name));
  return label;
}

}  // namespace

CCleanResultsDetailsDialog::CCleanResultsDetailsDialog(const CCleanRunSummary& summary, QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext), m_summary(summary) {
  setWindowTitle(Text("Cleaner Details"));
  // Any kind other than a clean gets the scan wording, in the explanation, the banner and the
  // total line alike.
  const bool run = m_summary.Total().kind == CleanSummaryClean;
  auto* explanation = new CAccLabel(
      run ? Text("Your registry is cleaned of clutter and junk that can accumulate in it and make your computer "
                 "sluggish. Calvorix PC Optimizer has a wide range of keys it looks for to see which are damaged "
                 "and links that are broken.")
          : Text("Your registry needs to be cleaned of clutter and junk that can accumulate in it and make your "
                 "computer sluggish. Calvorix PC Optimizer has a wide range of keys it looks for to see which are "
                 "damaged and links that are broken."),
      this);
  explanation->setWordWrap(true);
  auto* banner = new CGradientBanner(
      run ? Text("   Details of the TidySweep Run") : Text("   Details of the TidySweep Scan"), this);
  banner->setFixedWidth(kBannerWidth);
  auto* learnMore = new CClickHereWidget(this);
  learnMore->SetHelpKey(QStringLiteral("CleanerResultsLearnMore"));
  m_ok = new QPushButton(Text("OK"), this);

  auto* layout = new QVBoxLayout;
  layout->addWidget(explanation);
  auto* bannerRow = new QHBoxLayout;
  bannerRow->addWidget(banner);
  layout->addLayout(bannerRow);
  auto* linkRow = new QHBoxLayout;
  linkRow->addStretch();
  linkRow->addWidget(learnMore);
  layout->addLayout(linkRow);

  auto* grid = new QGridLayout;
  // The counter runs on past the loop: three areas take rows 0 to 2, the line row 3 and the total
  // row 4. Without areas the line is row 0.
  int row = 0;
  for (const CleanSummaryArea& area : m_summary.Areas()) {
    grid->addWidget(PictureLabel(area.icon, this), row, 0);
    grid->addWidget(new CAccLabel(area.name, this), row, 1);
    grid->addWidget(new CAccLabel(ErrorCountText(area.count), this), row, 2);
    ++row;
  }
  grid->addWidget(CreateStyledFrame(this, QFrame::HLine), row, 0, 1, 3);
  ++row;
  grid->addWidget(PictureLabel(QStringLiteral("bullet_total_16.png"), this), row, 0);
  grid->addWidget(new CAccLabel(run ? Text("TOTAL Fixed : ") : Text("TOTAL Found : "), this), row, 1);
  grid->addWidget(new CAccLabel(ErrorCountText(m_summary.Total().count), this), row, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  layout->addStretch();
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(m_ok);
  buttonRow->addStretch();
  layout->addLayout(buttonRow);

  // The dialog keeps to its layout's size hint, so it fits longer translations and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setLayout(layout);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  // Done before the dialog is shown, because changing the window flags hides a visible widget.
  setWindowFlags((windowFlags() | Qt::WindowSystemMenuHint) & ~Qt::WindowContextHelpButtonHint);
}

QString CCleanResultsDetailsDialog::Text(const char* source) const {
  return QString::fromStdU16String(TranslateString(*this, source));
}

// Zero and one return whole phrases of their own, so just the plural has a number to fill in: 7
// gives "7 errors".
QString CCleanResultsDetailsDialog::ErrorCountText(int count) const {
  if (count == 0) return Text("No errors");
  if (count == 1) return Text("1 error");
  return Text("%1 errors").arg(count);
}
