defmodule Lineserv.Acceptor do
  @moduledoc false
  use Task, restart: :permanent

  def start_link(socket), do: Task.start_link(__MODULE__, :accept, [socket])

  # Each connection is served by a process of its own, so that a slow client holds no acceptor.
  def accept(socket) do
    {:ok, client} = :gen_tcp.accept(socket)
    {:ok, pid} = Task.Supervisor.start_child(Lineserv.Connections, Lineserv.Connection, :serve, [client])
    :ok = :gen_tcp.controlling_process(client, pid)
    accept(socket)
  end
end
