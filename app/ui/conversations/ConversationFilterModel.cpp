/*
 * Narrows a conversation list to the rows that match a search text, reading each row's texts
 * through roles looked up by name. A change of search text, role name or source model invalidates
 * the filter, and the rows are then judged again by filterAcceptsRow. Role numbers are kept in a
 * cache that lasts as long as the source model. The two lookups for keyboard moves count rows
 * after filtering, not rows of the source.
 */
#include "ConversationFilterModel.h"

#include "ConversationListRules.h"

namespace palomet::ui {

ConversationFilterModel::ConversationFilterModel(QObject *parent) : RowFilterModel(parent)
{
    // The filter reads its roles by name.
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, [this] {
        // Numbers belong to one model's roleNames(), so they go before the rows are filtered
        // again; otherwise the new model would be read with the old model's numbers.
        m_roleNumbers.clear();
        invalidateRowsFilter();
    });
}

void ConversationFilterModel::setSearchText(const QString &text)
{
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    invalidateRowsFilter();
    Q_EMIT searchTextChanged();
}

void ConversationFilterModel::setNameRole(const QByteArray &role)
{
    setRole(m_nameRole, role);
}

void ConversationFilterModel::setIdRole(const QByteArray &role)
{
    setRole(m_idRole, role);
}

void ConversationFilterModel::setPreviewRole(const QByteArray &role)
{
    setRole(m_previewRole, role);
}

void ConversationFilterModel::setRole(QByteArray &member, const QByteArray &role)
{
    if (member == role) {
        return;
    }
    // The cache can stay: it is keyed by role name, so a new name gets an entry of its own.
    member = role;
    invalidateRowsFilter();
    Q_EMIT rolesChanged();
}

int ConversationFilterModel::roleNumber(const QByteArray &name) const
{
    if (!sourceModel()) {
        return -1;
    }
    if (const auto cached = m_roleNumbers.constFind(name); cached != m_roleNumbers.cend()) {
        return cached.value();
    }
    int number = -1;
    const auto roles = sourceModel()->roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == name) {
            number = it.key();
            break;
        }
    }
    // A name the source lacks is stored as -1, so it is not searched for again on every row.
    m_roleNumbers.insert(name, number);
    return number;
}

int ConversationFilterModel::rowOf(const QString &conversationID) const
{
    const int role = roleNumber(m_idRole);
    if (role < 0 || conversationID.isEmpty()) {
        return -1;
    }
    for (int row = 0; row < rowCount(); ++row) {
        if (index(row, 0).data(role).toString() == conversationID) {
            return row;
        }
    }
    return -1;
}

QString ConversationFilterModel::conversationIDAt(int row) const
{
    const int role = roleNumber(m_idRole);
    if (role < 0 || row < 0 || row >= rowCount()) {
        return {};
    }
    return index(row, 0).data(role).toString();
}

bool ConversationFilterModel::acceptsEveryRow() const
{
    // Uses the same test as filterAcceptsRow, and the two must agree: a search text of two spaces
    // trims to nothing and accepts every row in both.
    return conversationSearchQuery(m_searchText).isEmpty();
}

bool ConversationFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (conversationSearchQuery(m_searchText).isEmpty()) {
        return true;
    }
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto text = [&](const QByteArray &role) {
        const int number = roleNumber(role);
        // A role the source lacks reads as empty text, so without a name role the match falls back
        // to the identifier.
        return number < 0 ? QString() : index.data(number).toString();
    };
    return conversationMatchesSearch(text(m_nameRole), text(m_idRole), text(m_previewRole),
                                     m_searchText);
}

} // namespace palomet::ui
