/*
 * Shows the rows of a flat source model in reverse and translates each of its change signals into
 * the matching one with mirrored row numbers. The source's "about to" signal opens a change here
 * and its "done" signal closes it, with m_count adjusted in between, so m_count holds the old
 * number of rows until the change is complete. All mapping rests on m_count and not on the
 * source's own count, which may already be ahead. Layout and column changes and resets of the
 * source all become a reset.
 */
#include "ReversedRowsModel.h"

namespace palomet::ui {

ReversedRowsModel::ReversedRowsModel(QObject *parent) : QAbstractProxyModel(parent) {}

// The whole switch happens within one reset, so views drop their old rows before the first index
// of the new source is asked for. Setting the same source again does nothing.
void ReversedRowsModel::setSourceModel(QAbstractItemModel *source)
{
    if (source == sourceModel())
        return;
    beginResetModel();
    // Only the connections made here are cut, by their handles; others between the two models
    // stay.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    m_count = source ? source->rowCount() : 0;
    if (source) {
        using M = QAbstractItemModel;
        // Children of a row have no counterpart in a flat list, so changes below a valid parent
        // are ignored.
        const auto top = [](const QModelIndex &parent) { return !parent.isValid(); };
        // Reversal swaps the ends of a range: its last source row comes first here. Take five
        // source rows A to E, shown as E D C B A. Moving source rows 0 to 1 before row 4 becomes
        // moving rows 3 to 4 (B A) before row 5 - 4 = 1, which gives E B A D C, the reverse of C D
        // A B E.
        m_connections = {
            connect(source, &M::rowsAboutToBeInserted, this,
                    [this, top](const QModelIndex &parent, int first, int last) {
                        // With five rows, an insertion at source rows 2 to 3 opens at rows 3 to 4
                        // here: the three later source rows stand above it.
                        if (top(parent))
                            beginInsertRows({}, m_count - first, m_count - first + last - first);
                    }),
            connect(source, &M::rowsInserted, this,
                    [this, top](const QModelIndex &parent, int first, int last) {
                        if (!top(parent))
                            return;
                        // Between begin and end, as Qt requires: rowCount() must give the old
                        // number before the one and the new number from the other on.
                        m_count += last - first + 1;
                        endInsertRows();
                    }),
            connect(source, &M::rowsAboutToBeRemoved, this,
                    [this, top](const QModelIndex &parent, int first, int last) {
                        // Both ends are mapped with the old count: removing source rows 1 to 2 of
                        // five removes rows 2 to 3 here.
                        if (top(parent))
                            beginRemoveRows({}, rowOfSource(last), rowOfSource(first));
                    }),
            connect(source, &M::rowsRemoved, this,
                    [this, top](const QModelIndex &parent, int first, int last) {
                        if (!top(parent))
                            return;
                        m_count -= last - first + 1;
                        endRemoveRows();
                    }),
            connect(source, &M::rowsAboutToBeMoved, this,
                    [this](const QModelIndex &, int start, int end, const QModelIndex &,
                           int destination) {
                        // Before source row `destination` is after its row here.
                        beginMoveRows({}, rowOfSource(end), rowOfSource(start), {},
                                      m_count - destination);
                    }),
            connect(source, &M::rowsMoved, this, [this]() { endMoveRows(); }),
            connect(source, &M::dataChanged, this,
                    [this](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles) {
                        if (!topLeft.isValid() || topLeft.parent().isValid())
                            return;
                        // Rows swap their ends, columns do not: source rows 0 to 1 of five are
                        // rows 3 to 4 here, and the left column stays left.
                        Q_EMIT dataChanged(index(rowOfSource(bottomRight.row()), topLeft.column()),
                                           index(rowOfSource(topLeft.row()), bottomRight.column()),
                                           roles);
                    }),
            // A flat list's layout change can reorder anything: the rows start over.
            connect(source, &M::layoutAboutToBeChanged, this, &ReversedRowsModel::beginReset),
            connect(source, &M::layoutChanged, this, &ReversedRowsModel::endReset),
            connect(source, &M::modelAboutToBeReset, this, &ReversedRowsModel::beginReset),
            connect(source, &M::modelReset, this, &ReversedRowsModel::endReset),
            connect(source, &M::columnsAboutToBeInserted, this, &ReversedRowsModel::beginReset),
            connect(source, &M::columnsInserted, this, &ReversedRowsModel::endReset),
            connect(source, &M::columnsAboutToBeRemoved, this, &ReversedRowsModel::beginReset),
            connect(source, &M::columnsRemoved, this, &ReversedRowsModel::endReset),
            connect(source, &QObject::destroyed, this,
                    [this] {
                        // Set to zero without asking the source, which is already in its
                        // destructor at this point.
                        beginResetModel();
                        m_count = 0;
                        endResetModel();
                    }),
        };
    }
    endResetModel();
}

void ReversedRowsModel::beginReset()
{
    beginResetModel();
}

// The count is taken from the source only now, when its change is complete; until then the old one
// stands.
void ReversedRowsModel::endReset()
{
    m_count = sourceModel() ? sourceModel()->rowCount() : 0;
    endResetModel();
}

// Checked against m_count, so during a change a row is valid as long as this model still lists it.
QModelIndex ReversedRowsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= m_count || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ReversedRowsModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex ReversedRowsModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int ReversedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int ReversedRowsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->columnCount();
}

bool ReversedRowsModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && m_count > 0;
}

// Indexes here carry only row and column, so the source's index is looked up by its mirrored row.
QModelIndex ReversedRowsModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return {};
    return sourceModel()->index(sourceRow(proxyIndex.row()), proxyIndex.column());
}

// An index below the top level has no row here and gives an invalid one.
QModelIndex ReversedRowsModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.parent().isValid())
        return {};
    return index(rowOfSource(sourceIndex.row()), sourceIndex.column());
}

} // namespace palomet::ui
