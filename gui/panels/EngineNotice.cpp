// The engine's failure line (see EngineNotice.h).
#include "gui/panels/EngineNotice.h"

#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelSet.h"

CEngineNotice::CEngineNotice(QWidget* parent) : CAccLabel(parent) {
  setObjectName(QStringLiteral("engineNotice"));
  setWordWrap(true);
  // A reason may carry a path or a name: never read as markup.
  setTextFormat(Qt::PlainText);
  hide();
}

void CEngineNotice::Refresh(const CModelSet& models) {
  const CModelDefrager* model = models.Defrager();
  const QString failure = model ? model->engineFailure : QString();
  setText(failure);
  setVisible(!failure.isEmpty());
}
