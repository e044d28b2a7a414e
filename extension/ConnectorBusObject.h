#pragma once

#include <QDBusVirtualObject>

namespace palomet::extension {

class PushConnector;

// The connector's object on the bus: org.unifiedpush.Connector1 and Connector2 (whichever the
// distributor speaks) and Palomet's own events interface, at one path. Each call is read into a
// ConnectorCall and handed over with its sender; a call that is not one is refused.
class ConnectorBusObject final : public QDBusVirtualObject
{
    Q_OBJECT
public:
    explicit ConnectorBusObject(PushConnector &connector, QObject *parent = nullptr);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    PushConnector &m_connector;
};

} // namespace palomet::extension
