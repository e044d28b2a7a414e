#pragma once

#include "common/RowFilterModel.h"

#include <QByteArray>
#include <QHash>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The conversation list as the sidebar shows it: the model's conversations, in the model's order,
// narrowed by the search field (see conversationMatchesSearch). The source model's roles that
// hold the name, the identifier and the preview are named by three properties. A conversation that
// moves up passes through as one moved row, so the list keeps its delegates and its place.
class ConversationFilterModel : public RowFilterModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QByteArray nameRole READ nameRole WRITE setNameRole NOTIFY rolesChanged)
    Q_PROPERTY(QByteArray idRole READ idRole WRITE setIdRole NOTIFY rolesChanged)
    Q_PROPERTY(QByteArray previewRole READ previewRole WRITE setPreviewRole NOTIFY rolesChanged)

public:
    explicit ConversationFilterModel(QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);

    QByteArray nameRole() const { return m_nameRole; }
    void setNameRole(const QByteArray &role);
    QByteArray idRole() const { return m_idRole; }
    void setIdRole(const QByteArray &role);
    QByteArray previewRole() const { return m_previewRole; }
    void setPreviewRole(const QByteArray &role);

    // The listed row of a conversation (-1 when it is not listed), and the conversation of a
    // listed row (empty outside the list): for keyboard moves through the list.
    Q_INVOKABLE int rowOf(const QString &conversationID) const;
    Q_INVOKABLE QString conversationIDAt(int row) const;

Q_SIGNALS:
    void searchTextChanged();
    void rolesChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool acceptsEveryRow() const override;

private:
    int roleNumber(const QByteArray &name) const;
    void setRole(QByteArray &member, const QByteArray &role);

    QString m_searchText;
    QByteArray m_nameRole = "name";
    QByteArray m_idRole = "conversationID";
    QByteArray m_previewRole = "preview";
    // Role numbers by name, looked up once per source model: the filter runs for every row.
    mutable QHash<QByteArray, int> m_roleNumbers;
};

} // namespace palomet::ui
