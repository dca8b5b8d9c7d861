// The stand-in asset service on 127.0.0.1 for client tests: a fresh storage folder, the identity
// side with one client ("agent") and one legacy administrator token, and clients of both token
// kinds. Not shared between threads while it is built.
#pragma once

#include <memory>
#include <string>

#include "asset_manager/client/rest/asset_manager_client.hpp"
#include "asset_manager/client/rest/asset_manager_config.hpp"
#include "common/async/sleeper.hpp"
#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "utils/auth/auth_token_utils.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::test {

// Signs an HS256 token for an administrator. The fixture hands the finished token, not the signing
// secret, to the identity service.
inline std::string mint_legacy_admin_token() {
    utils::TokenOptions token;
    token.username = "legacy-admin";
    token.is_admin = true;
    token.jwt_secret = "legacy-secret-of-the-tests";
    return utils::create_hs256_token(token);
}

enum class TokenKind { Legacy, IdentityServer };

struct AssetServiceFixture {
    // Each client's secret is its name followed by "-secret"; authenticator() builds secrets by
    // the same rule, so a new client must follow it.
    explicit AssetServiceFixture(int token_lifetime_seconds = 300)
        : legacy_token(mint_legacy_admin_token()),
          identity({"orx",
                    {{"agent", "agent-secret"}, {"author", "author-secret"}},
                    {legacy_token},
                    token_lifetime_seconds}),
          store(storage.path() / "service"),
          service(store, identity) {
        // Both services go on the same server, so token requests and asset requests share one
        // port.
        identity.install(server);
        service.install(server);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }

    // The lookup answers nullopt for every variable, which keeps the machine's real environment
    // out of the tests; the three overrides then supply the values. The client must be one
    // registered in the constructor, or its secret won't match.
    std::shared_ptr<utils::Authenticator> authenticator(const std::string& client = "agent") const {
        utils::AuthConfig config(
            utils::AuthConfig::from_environment([](const std::string&) { return std::nullopt; }),
            {{"KEYCLOAK_TOKEN_URL", identity.token_url()},
             {"KEYCLOAK_CLIENT_ID", client},
             {"KEYCLOAK_CLIENT_SECRET", client + "-secret"}});
        return std::make_shared<utils::Authenticator>(config);
    }

    // Fills exactly one credential: the fixed token for Legacy, otherwise a new authenticator for
    // "agent" on each call.
    asset_manager::AssetManagerSettings settings(TokenKind kind) const {
        asset_manager::AssetManagerSettings settings;
        settings.address = address();
        if (kind == TokenKind::Legacy) {
            settings.auth_token = legacy_token;
        } else {
            settings.authenticator = authenticator();
        }
        return settings;
    }

    // A REST client as an AssetManager builds it; the sleeper serves the retry waits.
    static asset_manager::AssetManagerClient client(asset_manager::AssetManagerSettings settings,
                                                    std::shared_ptr<Sleeper> sleeper = nullptr) {
        // The settings move into the config first, and the session is then derived from that
        // config, so the client and its HTTP session agree. Being static, this overload also takes
        // settings a test has altered.
        auto config = std::make_shared<asset_manager::AssetManagerConfig>(std::move(settings));
        auto session = std::make_shared<http::Client>(config->http_client_settings(), sleeper);
        return asset_manager::AssetManagerClient(config, session);
    }

    asset_manager::AssetManagerClient client(TokenKind kind,
                                             std::shared_ptr<Sleeper> sleeper = nullptr) const {
        return client(settings(kind), std::move(sleeper));
    }

    // Declaration order matters, because members are initialised in it: the folder before the
    // store that uses its path, the token before the identity service that lists it, and both
    // identity and store before the asset service. Destruction runs in reverse, so the folder
    // outlives the store.
    TempDir storage;
    standin::StandinServer server{standin::ServerOptions{}};
    std::string legacy_token;
    standin::IdentityService identity;
    standin::AssetStore store;
    standin::AssetService service;
};

}  // namespace orx::test
