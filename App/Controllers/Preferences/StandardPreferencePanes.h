#pragma once

#include "DefaultFeedReader.h"
#include "PreferencePane.h"
#include "SyncDelegates.h"

#include <QFont>
#include <QPointer>
#include <functional>
#include <memory>

class QComboBox;
#include <QFontDialog>
class QLabel;

// General: the default feed reader, the badges, confirmations and links.
class GeneralPreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr int DefaultReaderTag = 3;
    // The reader the pane asks and sets; the application's own one unless a test gives another.
    using ReaderSource = std::function<DefaultFeedReader()>;

    GeneralPreferencesViewController(UserDefaults& defaults, ReaderSource reader);
    void setAppControllerDelegate(std::weak_ptr<AppControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    void viewWillAppear() override;
    void valueChanged(int tag) override;
    void bookmarksOrderChanged();
    // Fills the reader list off the GUI thread; rssAppListRefreshed follows.
    void refreshRSSAppList();
    // Makes the chosen entry of the list the default reader, off the GUI thread; the list is
    // filled again after.
    void setDefaultRSSApp();
    QComboBox* rssApplicationPopupButton() const { return m_rssApplicationPopupButton; }

    // One entry of the list: a desktop id with its name and icon; an empty id is the separator.
    struct ReaderChoice {
        QString desktopId;
        QString name;
        QString iconName;
        bool operator==(const ReaderChoice&) const = default;
    };
    // The list as shown: the current default (our own program when there is none) and a separator,
    // then the other installed readers, and our own program when not listed yet.
    static QList<ReaderChoice> readerChoices(const QList<DefaultFeedReader::Candidate>& candidates,
                                             const QString& defaultId, const DefaultFeedReader::Candidate& own);

Q_SIGNALS:
    void rssAppListRefreshed();

protected:
    void buildForm(QFormLayout* form) override;

private:
    void showReaderChoices(const QList<ReaderChoice>& choices);

    ReaderSource m_reader;
    std::weak_ptr<AppControllerDelegate> m_delegate;
    QComboBox* m_rssApplicationPopupButton = nullptr;
    quint64 m_refreshGeneration = 0;
};

// Syncing: the settings that hold for every account.
class SyncPreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr int ConcurrentSyncsTag = 6;
    explicit SyncPreferencesViewController(UserDefaults& defaults);
    void setAppControllerDelegate(std::weak_ptr<AppControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    void valueChanged(int tag) override;

protected:
    void buildForm(QFormLayout* form) override;

private:
    std::weak_ptr<AppControllerDelegate> m_delegate;
};

// Appearance: the colour theme and the article list's rows.
class AppearancePreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr int ThemeTag = 0;
    static constexpr int ListAppearanceTag = 100;
    static constexpr int RowStyleTag = 101;
    explicit AppearancePreferencesViewController(UserDefaults& defaults);
    void valueChanged(int tag) override;

protected:
    void buildForm(QFormLayout* form) override;
};

// Reading: the article's font, line height, width and behaviour.
class ReadingPreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    explicit ReadingPreferencesViewController(UserDefaults& defaults);
    ~ReadingPreferencesViewController() override;
    void valueChanged(int tag) override;

    // The stored family at the stored size; the system font at that size when no such family is
    // installed.
    QFont currentFont() const;
    // Opens the font dialog on the current font; each chosen font goes to changeFont.
    void selectArticleFont();
    void changeFont(const QFont& font);
    void updateFontInfoText();
    QLabel* fontInfoTextField() const { return m_fontInfoTextField; }
    QFontDialog* fontPanel() const { return m_fontPanel; }

protected:
    void buildForm(QFormLayout* form) override;

private:
    QLabel* m_fontInfoTextField = nullptr;
    QPointer<QFontDialog> m_fontPanel;
};

// Images: the size of the image cache, and a button that empties it.
class ImagePreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    ImagePreferencesViewController(UserDefaults& defaults, const QString& imagesDirectory);
    void viewWillAppear() override;
    void valueChanged(int) override {}
    void emptyImageCache();
    void calculateImageCacheSize();
    // Bytes as mebibytes and up, "0.00 MB" to "TB", whatever the locale.
    static QString transformedValue(qint64 bytes);
    QLabel* imageCacheSizeTextField() const { return m_imageCacheSizeTextField; }

protected:
    void buildForm(QFormLayout* form) override;

private:
    QString m_imagesDirectory;
    QLabel* m_imageCacheSizeTextField = nullptr;
};
