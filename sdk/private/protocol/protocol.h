// Package protocol: idempotency tokens, UUID text and named timestamp formats shared by the protocol handlers.
#pragma once
