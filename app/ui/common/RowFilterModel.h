#pragma once

#include <QAbstractProxyModel>
#include <QList>
#include <QMetaObject>
#include <QPersistentModelIndex>

#include <optional>
#include <vector>

namespace palomet::ui {

// A proxy over a flat list model that lists the source rows a filter accepts, in the source's
// order, and passes each change of the source on as the same kind of change: a moved row stays a
// moved row, an insertion an insertion. (QSortFilterProxyModel turns every move into a layout
// change, which a QML list view answers by building all its delegates again and going back to the
// top: one conversation moving up in a long list would cost a pass over the list and the reader's
// place.) While the filter accepts every row the proxy mirrors the source and keeps nothing per
// row; while it filters, it keeps the accepted source rows in order, and a change costs at most a
// pass over those numbers.
//
// Subclasses give filterAcceptsRow() and acceptsEveryRow(), and call invalidateRowsFilter()
// whenever their outcome may have changed; a changed source row is filtered again.
class RowFilterModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit RowFilterModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

protected:
    virtual bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const = 0;
    // Whether every row is accepted as things stand (no filter is set).
    virtual bool acceptsEveryRow() const = 0;
    // Filters every row again, as removals and insertions of the rows whose outcome changed.
    void invalidateRowsFilter();

private:
    struct PendingMove
    {
        int start = 0, end = 0, destination = 0; // in the source, before the move
        int proxyStart = 0, proxyEnd = 0;        // the accepted rows among them, [start, end)
        int proxyDestination = 0;
        bool signalled = false;
    };

    bool mirrors() const { return !m_accepted.has_value(); }
    int sourceRowCount() const;
    // The position in m_accepted of the first accepted source row at or after `sourceRow`.
    int lowerBound(int sourceRow) const;
    std::vector<int> acceptedRows() const;
    // Takes the rows the filter gives now (nullopt: every row), without signals (inside a reset).
    void rebuild();
    // Turns the shown rows into `next` (ascending source rows) by removals and insertions.
    void showRows(std::vector<int> next);

    void sourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeMoved(const QModelIndex &parent, int start, int end,
                                  const QModelIndex &destinationParent, int destination);
    void sourceRowsMoved(const QModelIndex &parent, int start, int end,
                         const QModelIndex &destinationParent, int destination);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void sourceLayoutAboutToBeChanged();
    void sourceLayoutChanged();
    void beginSourceReset();
    void endSourceReset();

    // The accepted source rows in order; none while every row is shown.
    std::optional<std::vector<int>> m_accepted;
    // The number of rows shown while the proxy mirrors the source.
    int m_mirrored = 0;
    bool m_resetting = false;
    std::optional<PendingMove> m_move;
    // A removal under way: the shown rows it takes, [first, second).
    std::optional<std::pair<int, int>> m_removal;
    QModelIndexList m_layoutProxy;
    QList<QPersistentModelIndex> m_layoutSource;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace palomet::ui
