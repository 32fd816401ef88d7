defmodule QuarnCli.TlsEcho do
  @moduledoc """
  A TLS 1.3 round trip over loopback: a server and a client with certificates made by
  `:public_key.pkix_test_data/1`, the client verifying the server's chain.
  """

  @doc "Sends `message` through a fresh TLS 1.3 connection; returns what came back and how."
  def round_trip(message) do
    {:ok, _} = Application.ensure_all_started(:ssl)
    # pkix_test_data/1 signs certificates with SHA-1 unless told otherwise, and OTP 27's TLS 1.3
    # no longer accepts ECDSA with SHA-1 by default: its handshake then fails
    # (unable_to_supply_acceptable_cert). ECDSA with SHA-256 works on every release.
    cert = [key: {:namedCurve, :secp256r1}, digest: :sha256]
    chain = %{root: cert, intermediates: [], peer: cert}

    %{server_config: server, client_config: client} =
      :public_key.pkix_test_data(%{server_chain: chain, client_chain: chain})

    common = [versions: [:"tlsv1.3"], active: false, mode: :binary]
    {:ok, listener} = :ssl.listen(0, common ++ [ip: {127, 0, 0, 1}, reuseaddr: true] ++ server)
    {:ok, {_, port}} = :ssl.sockname(listener)
    server_task = Task.async(fn -> serve_once(listener) end)

    {:ok, socket} =
      :ssl.connect(
        {127, 0, 0, 1},
        port,
        common ++ [verify: :verify_peer, server_name_indication: :disable] ++ client,
        10_000
      )

    :ok = :ssl.send(socket, message)
    {:ok, reply} = :ssl.recv(socket, 0, 10_000)
    {:ok, info} = :ssl.connection_information(socket, [:protocol, :selected_cipher_suite])
    :ssl.close(socket)
    :ok = Task.await(server_task, 10_000)
    :ssl.close(listener)
    %{reply: reply, protocol: info[:protocol], cipher: info[:selected_cipher_suite].cipher}
  end

  defp serve_once(listener) do
    {:ok, transport} = :ssl.transport_accept(listener, 10_000)
    {:ok, socket} = :ssl.handshake(transport, 10_000)
    {:ok, data} = :ssl.recv(socket, 0, 10_000)
    :ok = :ssl.send(socket, data)
    :ok
  end
end
