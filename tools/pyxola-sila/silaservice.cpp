/*
 * Answers what the server is and which features it offers, and lets a client rename it. The
 * identity and the feature list are fixed when the service is built, and the handlers read them
 * without a lock. The name is the one value that changes: it is kept apart from the identity,
 * guarded by a mutex, and each accepted change is passed on through a callback.
 */
#include "silaservice.h"

#include "featurelist.h"
#include "silaerror.h"

#include <QRegularExpression>

namespace {

const std::string feature = features::silaService;

} // namespace

// `name` is copied from `identity`, not from `id`, which has been moved from by then. Members are
// initialised in the order of their declaration, so `identity` must be declared before `name`.
SiLAServiceImpl::SiLAServiceImpl(
    ServerIdentity id, std::vector<std::string> offered, std::function<void(const QString &)> changed)
    : identity(std::move(id)),
      features(std::move(offered)),
      nameChanged(std::move(changed)),
      name(identity.name)
{
}

QString SiLAServiceImpl::serverName() const
{
    // Returns a copy made under the lock, since gRPC may run SetServerName on another thread at
    // the same time.
    std::lock_guard<std::mutex> guard(lock);
    return name;
}

grpc::Status SiLAServiceImpl::GetFeatureDefinition(grpc::ServerContext *,
    const silaservice::GetFeatureDefinition_Parameters *request,
    silaservice::GetFeatureDefinition_Responses *response)
{
    const std::string parameter = features::parameter(feature, "GetFeatureDefinition", "FeatureIdentifier");
    if (!request->has_featureidentifier())
        return silaerror::validation(parameter, "the parameter FeatureIdentifier is missing");
    const QString wanted = QString::fromStdString(request->featureidentifier().value());
    // Needs four parts, as in org.silastandard/core/SiLAService/v1. The case-insensitive option
    // lets the letter ranges match either case, and the pattern object is built once for all
    // calls.
    static const QRegularExpression qualified(
        QStringLiteral("^[a-z][a-z.]*/[a-z][a-z.]*/[A-Z][a-zA-Z0-9]*/v[0-9]+$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!qualified.match(wanted).hasMatch())
        return silaerror::validation(parameter,
            "\"" + wanted.toStdString()
                + "\" is not a fully qualified feature identifier (originator/category/Identifier/vN)");
    // Identifiers are compared without regard to case.
    for (const std::string &f : features) {
        if (QString::fromStdString(f).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // The definition is fetched with the server's own spelling `f`, not with the client's,
        // which may differ in case.
        response->mutable_featuredefinition()->set_value(features::definition(f).toStdString());
        return grpc::Status::OK;
    }
    // Reached only by a well-formed identifier that is not in the list; a malformed one has
    // already ended as a validation error.
    return silaerror::defined(features::error(feature, "UnimplementedFeature"),
        "this server does not implement the feature " + wanted.toStdString());
}

grpc::Status SiLAServiceImpl::SetServerName(grpc::ServerContext *,
    const silaservice::SetServerName_Parameters *request, silaservice::SetServerName_Responses *)
{
    const std::string parameter = features::parameter(feature, "SetServerName", "ServerName");
    if (!request->has_servername())
        return silaerror::validation(parameter, "the parameter ServerName is missing");
    const QString wanted = QString::fromStdString(request->servername().value());
    // Counts Unicode code points rather than UTF-16 units: 200 characters outside the basic plane
    // take 400 units in a QString but still pass. An empty name is accepted.
    if (wanted.toUcs4().size() > 255)
        return silaerror::validation(parameter, "a server name has at most 255 characters");
    {
        // The lock ends with this block, before the callback runs. The callback may therefore call
        // `serverName()`, which would deadlock if the mutex were still held.
        std::lock_guard<std::mutex> guard(lock);
        name = wanted;
    }
    nameChanged(wanted);
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerName(grpc::ServerContext *,
    const silaservice::Get_ServerName_Parameters *, silaservice::Get_ServerName_Responses *response)
{
    // Reads the current name through the locking getter; `identity.name` keeps the one from the
    // start.
    response->mutable_servername()->set_value(serverName().toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerType(grpc::ServerContext *,
    const silaservice::Get_ServerType_Parameters *, silaservice::Get_ServerType_Responses *response)
{
    response->mutable_servertype()->set_value(identity.type.toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerUUID(grpc::ServerContext *,
    const silaservice::Get_ServerUUID_Parameters *, silaservice::Get_ServerUUID_Responses *response)
{
    response->mutable_serveruuid()->set_value(identity.uuid.toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerDescription(grpc::ServerContext *,
    const silaservice::Get_ServerDescription_Parameters *,
    silaservice::Get_ServerDescription_Responses *response)
{
    response->mutable_serverdescription()->set_value(identity.description.toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerVersion(grpc::ServerContext *,
    const silaservice::Get_ServerVersion_Parameters *, silaservice::Get_ServerVersion_Responses *response)
{
    response->mutable_serverversion()->set_value(identity.version.toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ServerVendorURL(grpc::ServerContext *,
    const silaservice::Get_ServerVendorURL_Parameters *, silaservice::Get_ServerVendorURL_Responses *response)
{
    response->mutable_servervendorurl()->set_value(identity.vendorUrl.toStdString());
    return grpc::Status::OK;
}

grpc::Status SiLAServiceImpl::Get_ImplementedFeatures(grpc::ServerContext *,
    const silaservice::Get_ImplementedFeatures_Parameters *,
    silaservice::Get_ImplementedFeatures_Responses *response)
{
    // Sends the same list, in the same order, that GetFeatureDefinition searches, so each
    // identifier given here can be looked up there.
    for (const std::string &f : features)
        response->add_implementedfeatures()->set_value(f);
    return grpc::Status::OK;
}
