#pragma once

#include <QString>

typedef struct _xmlNode xmlNode;

// One scored element of a page, as the content parser weighs it.
class QVContentCandidate {
public:
    QVContentCandidate() = delete; // always made for an element
    QVContentCandidate(xmlNode* element, long score) : m_element(element), m_score(score) {}

    xmlNode* element() const { return m_element; }
    long score() const { return m_score; }
    void setScore(long score) { m_score = score; }

    // "Element: <first 120 characters of its text>... [Score: <score>]".
    QString description() const;

private:
    xmlNode* m_element;
    long m_score;
};
