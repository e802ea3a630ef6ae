// std::u16string as a Qt meta type, declared once for every client whose
// signals carry one across threads (queued connections need the type
// known wherever the signal is compiled).
#pragma once

#include <QMetaType>
#include <string>

Q_DECLARE_METATYPE(std::u16string)
