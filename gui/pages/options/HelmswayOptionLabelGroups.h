// The option lines of one task of the maintenance schedule: a group holds
// one line per option it can show and shows the lines of the options that
// are on. The four groups: browsers, trace areas, free-space areas and
// registry areas, each with its fixed table of lines.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>

#include "gui/foundation/Translation.h"

class CHelmswayOptionLabel;

class CHelmswayOptionLabelGroupBase : public QWidget {
 public:
  explicit CHelmswayOptionLabelGroupBase(QWidget* parent = nullptr);
  ~CHelmswayOptionLabelGroupBase() override;

  // The options last set (every line's option before the first SetOptions).
  // Kept apart from what is on the screen: while the group or a parent is
  // hidden, the lines' visibility says nothing about the options.
  std::uint32_t GetOptions() const { return m_options; }
  // Shows the line of every bit in the mask and hides the others; bits
  // without a line are ignored.
  void SetOptions(std::uint32_t mask);

  CHelmswayOptionLabel* Line(std::uint32_t bit) const;

  // One row of a group's table.
  struct LineRow {
    std::uint32_t bit;
    const char* text;
  };

 protected:
  // Makes the lines of the rows (in this order) whose bit is in `present`.
  void BuildLines(const CTranslatable& texts, const LineRow* rows, std::size_t count,
                  std::uint32_t present = 0xFFFFFFFFu);

 private:
  std::map<std::uint32_t, CHelmswayOptionLabel*> m_lines;  // not owned: children
  std::uint32_t m_options = 0;
};

class CHelmswayEraseTracesBrowsersLabelGroup : public CHelmswayOptionLabelGroupBase, public CTranslatable {
 public:
  // Lines only for the browsers found on the computer.
  explicit CHelmswayEraseTracesBrowsersLabelGroup(std::uint32_t browsersFound, QWidget* parent = nullptr);
  ~CHelmswayEraseTracesBrowsersLabelGroup() override;
};

class CHelmswayEraseTracesOptionsLabelGroup : public CHelmswayOptionLabelGroupBase, public CTranslatable {
 public:
  explicit CHelmswayEraseTracesOptionsLabelGroup(QWidget* parent = nullptr);
  ~CHelmswayEraseTracesOptionsLabelGroup() override;
};

class CHelmswayFreeSpaceOptionsLabelGroup : public CHelmswayOptionLabelGroupBase, public CTranslatable {
 public:
  explicit CHelmswayFreeSpaceOptionsLabelGroup(QWidget* parent = nullptr);
  ~CHelmswayFreeSpaceOptionsLabelGroup() override;
};

class CHelmswayRegCleanerOptionsLabelGroup : public CHelmswayOptionLabelGroupBase, public CTranslatable {
 public:
  explicit CHelmswayRegCleanerOptionsLabelGroup(QWidget* parent = nullptr);
  ~CHelmswayRegCleanerOptionsLabelGroup() override;
};
