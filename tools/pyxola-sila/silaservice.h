/*
 * Declares the handlers through which a client asks who the server is, fetches feature definitions
 * and renames the server. What they report is handed over in the constructor and, except for the
 * name, is const from then on. The name can change at run time, so it is held apart from the
 * identity and has a mutex beside it: gRPC calls synchronous handlers from a pool of threads, and
 * a rename may meet a read.
 */
#pragma once

#include "identity.h"

#include "SiLAService.grpc.pb.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace silaservice = sila2::org::silastandard::core::silaservice::v1;

// The feature every SiLA server offers: who the server is and which features it has.
class SiLAServiceImpl final : public silaservice::SiLAService::Service {
public:
    // nameChanged: after SetServerName, with the new name.
    SiLAServiceImpl(ServerIdentity identity, std::vector<std::string> features,
        std::function<void(const QString &)> nameChanged);

    // Returns by value, so a later SetServerName cannot change the text a caller already holds.
    QString serverName() const;

    grpc::Status GetFeatureDefinition(grpc::ServerContext *,
        const silaservice::GetFeatureDefinition_Parameters *request,
        silaservice::GetFeatureDefinition_Responses *response) override;
    grpc::Status SetServerName(grpc::ServerContext *, const silaservice::SetServerName_Parameters *request,
        silaservice::SetServerName_Responses *) override;
    grpc::Status Get_ServerName(grpc::ServerContext *, const silaservice::Get_ServerName_Parameters *,
        silaservice::Get_ServerName_Responses *response) override;
    grpc::Status Get_ServerType(grpc::ServerContext *, const silaservice::Get_ServerType_Parameters *,
        silaservice::Get_ServerType_Responses *response) override;
    grpc::Status Get_ServerUUID(grpc::ServerContext *, const silaservice::Get_ServerUUID_Parameters *,
        silaservice::Get_ServerUUID_Responses *response) override;
    grpc::Status Get_ServerDescription(grpc::ServerContext *,
        const silaservice::Get_ServerDescription_Parameters *,
        silaservice::Get_ServerDescription_Responses *response) override;
    grpc::Status Get_ServerVersion(grpc::ServerContext *, const silaservice::Get_ServerVersion_Parameters *,
        silaservice::Get_ServerVersion_Responses *response) override;
    grpc::Status Get_ServerVendorURL(grpc::ServerContext *,
        const silaservice::Get_ServerVendorURL_Parameters *,
        silaservice::Get_ServerVendorURL_Responses *response) override;
    grpc::Status Get_ImplementedFeatures(grpc::ServerContext *,
        const silaservice::Get_ImplementedFeatures_Parameters *,
        silaservice::Get_ImplementedFeatures_Responses *response) override;

private:
    const ServerIdentity identity;
    const std::vector<std::string> features;
    // Being const, the callback is fixed for the life of the service but can still be called.
    const std::function<void(const QString &)> nameChanged;
    // Mutable so that a const method such as serverName() is able to lock it.
    mutable std::mutex lock;
    QString name;
};
