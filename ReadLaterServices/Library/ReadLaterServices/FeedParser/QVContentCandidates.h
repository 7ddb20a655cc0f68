#pragma once

#include "QVContentCandidate.h"

#include <QList>
#include <optional>

// The scored elements of one page, at most one per element.
class QVContentCandidates {
public:
    QVContentCandidate* candidateForElement(xmlNode* element);
    bool containsElement(xmlNode* element) const;
    // Adds only when no candidate holds that element yet.
    void addContentCandidate(const QVContentCandidate& candidate);
    QList<QVContentCandidate>& allContentCandidates() { return m_candidates; }
    // The highest score (the first of equals); nothing when there are none.
    std::optional<QVContentCandidate> selectBestCandidate() const;

private:
    QList<QVContentCandidate> m_candidates;
};
