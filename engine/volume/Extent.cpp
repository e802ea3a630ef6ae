// The file-chain links of CExtent: each file record points at its most
// recently inserted extent, and the extents of one file link to each other.
#include "engine/volume/Extent.h"

void CExtent::LinkToFile(CExtent*& first) {
  m_previousOfFile = nullptr;
  m_nextOfFile = first;
  if (first != nullptr) first->m_previousOfFile = this;
  first = this;
}

void CExtent::UnlinkFromFile(CExtent*& first) {
  if (m_previousOfFile != nullptr) m_previousOfFile->m_nextOfFile = m_nextOfFile;
  if (m_nextOfFile != nullptr) m_nextOfFile->m_previousOfFile = m_previousOfFile;
  if (first == this) first = m_nextOfFile;
  m_nextOfFile = nullptr;
  m_previousOfFile = nullptr;
}
