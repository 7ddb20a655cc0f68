/*
 * Keeps scored elements in the order they were added and finds them by comparing node pointers in
 * a linear scan.
 */
#include "QVContentCandidates.h"

#include <algorithm>

// The pointer leads into the list, so a score can be changed in place; adding a candidate may
// invalidate it.
QVContentCandidate* QVContentCandidates::candidateForElement(xmlNode* element) {
    for (QVContentCandidate& c : m_candidates)
        if (c.element() == element)
            return &c;
    return nullptr;
}

bool QVContentCandidates::containsElement(xmlNode* element) const {
    return std::any_of(m_candidates.begin(), m_candidates.end(),
                       [element](const QVContentCandidate& c) { return c.element() == element; });
}

void QVContentCandidates::addContentCandidate(const QVContentCandidate& candidate) {
    if (!containsElement(candidate.element()))
        m_candidates.append(candidate);
}

std::optional<QVContentCandidate> QVContentCandidates::selectBestCandidate() const {
    if (m_candidates.isEmpty())
        return std::nullopt;
    // A copy is sorted, so the list keeps its order; the stable sort lets the earliest of equal
    // scores win.
    QList<QVContentCandidate> sorted = m_candidates;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const QVContentCandidate& a, const QVContentCandidate& b) { return a.score() > b.score(); });
    return sorted.first();
}
