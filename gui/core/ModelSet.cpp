// Building and taking down the model set (ModelSet.h).
#include "gui/core/ModelSet.h"

// Builds the skin, one model per area and the schedule holder together, so the accessors return
// non-null pointers for the set's whole life; the smart pointers free the models.
CModelSet::CModelSet()
    : m_skin(0, QStringLiteral("skin-blue"), QStringLiteral("skin_blue")),
      m_home(std::make_unique<CModelHome>()),
      m_registry(std::make_unique<CModelCleanRegistry>()),
      m_traces(std::make_unique<CModelEraseTraces>()),
      m_defrager(std::make_unique<CModelDefrager>()),
      m_freeSpace(std::make_unique<CModelFreeSpace>()),
      m_duplicates(std::make_unique<CModelDuplicatesFreeSpace>()),
      m_schedule(std::make_unique<ScheduleHolder>()) {}

CModelSet::~CModelSet() = default;
