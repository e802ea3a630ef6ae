// The header strip at the top of the main window: the product logo at its
// top-left and, at its bottom-right, the Skins menu, the Options button
// and the Help menu. It owns the user's skin choice: the stored choice is
// applied once, at construction, and every later choice is stored at once.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <functional>

#include "common/settings/ProductKey.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class IController;
class QAction;
class QPushButton;

// The small picture that closes the button row on its left.
class CTitleButtonEndcap : public QLabel {
  Q_OBJECT

 public:
  explicit CTitleButtonEndcap(QWidget* parent = nullptr);
};

// What the window that makes the panel hands it: the controller the skins
// are applied through (none when null) and the dialogs of its buttons
// (nothing shown when unset).
struct CUpperPanelParts {
  IController* controller = nullptr;
  std::function<void()> showSupportDialog;
  std::function<void()> showOptionsDialog;
};

class CUpperPanel : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  // Where the stored choice lives (HKEY_CURRENT_USER).
  static constexpr const char16_t* kSettingsKey = kProductKey;
  static constexpr const char16_t* kThemeValue = u"ThemeChoice";

  explicit CUpperPanel(CUpperPanelParts parts = {}, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  QSize minimumSizeHint() const override;

  QAction* BlueAction() const { return m_blueAction; }
  QAction* GrayAction() const { return m_grayAction; }
  QAction* BlackAction() const { return m_blackAction; }
  QAction* HelpAction() const { return m_helpAction; }

 public slots:
  void OnBlueSkin();
  void OnGraySkin();
  void OnBlackSkin();
  void OnReapplySkin();
  void OnSupport();
  void OnHelp();
  void OnAbout();
  void OnOptions();
  void LoadTheme();
  void SaveTheme();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetSkinActionState(QAction* action, bool current);
  void ApplySkin(QAction* current, uint32_t skin);

  QPushButton* m_optionsButton;
  QPushButton* m_skinsButton;
  QPushButton* m_helpButton;
  QAction* m_blueAction;
  QAction* m_grayAction;
  QAction* m_blackAction;
  QAction* m_supportAction;
  QAction* m_helpAction;
  QAction* m_aboutAction;
  QPixmap m_logo;
  CUpperPanelParts m_parts;
};
