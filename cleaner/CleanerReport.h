// The cleaner's report "cleaner_log.log": after every analysis or clean
// pass that was not stopped, one report is appended: a header with the kind
// of pass, the date and the time, then one section per category listing
// every issue of the advice. UTF-16LE without a byte-order mark, CR LF line
// ends; the file is only ever appended to.
//
// Every fixed text goes through the server's translation; key paths, names
// and data are written as they are.
#pragma once

#include <string>

#include "common/records/RegCleanerAdvice.h"
#include "common/translation/Translatable.h"
#include "win/types.h"

enum ECleanerReportMode : int {
  kReportAnalysis = 0,
  kReportClean = 1,
};

// The product's folder of the common application-data folder +
// "\cleaner_log.log"; empty when that folder cannot be had.
std::u16string CleanerReportPath();

// Appends one report: 0, or the error of opening, positioning or writing.
DWORD WriteCleanerReport(const CTranslatable& translator, int mode, const CRegCleanerAdvice& advice);

// The report's two parts as they are written.
std::u16string FormatReportHeader(const CTranslatable& translator, int mode, const std::u16string& date,
                                  const std::u16string& time);
std::u16string FormatReportBody(const CTranslatable& translator, const CRegCleanerAdvice& advice);
std::u16string FormatCategorySection(const CTranslatable& translator, const std::u16string& name,
                                     const RegistryIssueList& list);
std::u16string FormatIssueEntry(const CTranslatable& translator, const RegistryIssue& issue);
